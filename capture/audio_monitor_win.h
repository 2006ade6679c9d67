// CAudioMonitor on DirectSound capture: lists the capture devices when it is created, opens one
// as a looping one-second capture of 16-bit mono at 44100 Hz, and measures its newest 10 ms.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdint>
#include <vector>

// The two DirectSound entry points the monitor calls. The program uses the system's; unit tests
// substitute fakes to reach every failure path.
struct DirectSoundCaptureApi {
  HRESULT(WINAPI* enumerate)(LPDSENUMCALLBACKW callback, LPVOID context);
  HRESULT(WINAPI* create)(LPCGUID device, LPDIRECTSOUNDCAPTURE8* capture, LPUNKNOWN outer);
};
const DirectSoundCaptureApi& SystemDirectSoundCaptureApi();
// Monitors created afterwards use `api`.
void SetDirectSoundCaptureApi(const DirectSoundCaptureApi& api);

// Whether a capture buffer is still delivering, judged from its read position at each level
// measurement. DirectSound under Wine goes on reporting success and a read position that no
// longer moves once its audio server is gone, which would hold the needle on the last sound.
struct ReadPositionWatch {
  bool seen = false;   // a position was read since the buffer was opened
  bool moved = false;  // and it has changed since
  uint32_t last = 0;
  uint32_t unchanged = 0;  // readings in a row at `last`, counted up to the stall limit
};

// Notes one reading; false when the capture has stopped: the position moved once and has then
// stayed put for kStalledReadings readings. A buffer whose position never moved (one that did
// not start) is still measured where it stands.
constexpr uint32_t kStalledReadings = 25;  // 250 ms at the metering thread's 100 ticks a second
bool NoteReadPosition(ReadPositionWatch* watch, uint32_t position);

class CAudioMonitor {
 public:
  // Joins a single-threaded COM apartment on the calling thread and, when that succeeds,
  // lists the capture devices in the order the platform reports them.
  CAudioMonitor();
  // Closes, leaves the apartment if it was joined, frees the device identifiers and names.
  virtual ~CAudioMonitor();

  CAudioMonitor(const CAudioMonitor&) = delete;
  CAudioMonitor& operator=(const CAudioMonitor&) = delete;

  // Opens device `index` (0 when the index is not below the device count) as a looping
  // capture. False on failure; what was obtained before the failing step stays held until the
  // next Close. With no devices nothing changes at all.
  bool Open(uint32_t index);
  // Stops and releases the capture buffer, then releases the capture device object.
  void Close();

  uint32_t GetDeviceCount() const;
  // The device's 8-bit name, or nullptr when the index is not below the number of names or
  // its name could not be converted.
  const char* GetDeviceName(uint32_t index) const;
  uint32_t GetCurrentDevice() const;

  // The Level of the newest 10 ms in dBFS; -90.0 when no capture buffer is held, the buffer
  // cannot be read or its capture has stalled. Called on the metering thread only.
  void MeasureLevel(float* level);

  // Appends one device: a copy of its identifier (nullptr: the default device) and of its name
  // (nullptr: a name that could not be converted).
  void AddDevice(const GUID* identifier, const char* description);
  // Enumeration callback: converts the description to the ANSI code page and adds the device
  // to the monitor passed as context. Always asks for the next device.
  static BOOL CALLBACK EnumCallback(LPGUID identifier, LPCWSTR description, LPCWSTR module,
                                    LPVOID context);

 private:
  BOOL m_comInitialized;  // the constructor joined a COM apartment; the destructor leaves it
  uint32_t m_currentDevice;
  IDirectSoundCapture8* m_capture;
  IDirectSoundCaptureBuffer8* m_buffer;  // the capture ring
  std::vector<GUID*> m_identifiers;      // nullptr: enumerated without an identifier
  std::vector<char*> m_names;            // parallel to m_identifiers
  ReadPositionWatch m_positionWatch;     // of m_buffer; cleared by Close
};
