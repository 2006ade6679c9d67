// SPDX-License-Identifier: MIT
#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "capture/audio_monitor.h"
#include "capture/directsound_api_win.h"
#include "capture/stall_watch.h"
#include "core/level.h"
#include "core/sync.h"

namespace {

constexpr WORD kChannels = 1;
constexpr DWORD kSampleRateHz = 44100;
constexpr WORD kBitsPerSample = 16;
constexpr WORD kBlockAlignBytes = 2;
constexpr DWORD kBytesPerSecond = kSampleRateHz * kBlockAlignBytes;  // 88200
constexpr WORD kFormatExtraBytes = 18;

constexpr int64_t kMillisecondsPerSecond = 1000;

DirectSoundCaptureApi g_api = SystemDirectSoundCaptureApi();

// The performance counter in milliseconds; 0 throughout without a counter, and then no
// capture ever counts as stalled.
int64_t ReadCounterMs() {
  static const int64_t frequency = ReadPerformanceFrequency();  // fixed at boot
  if (frequency <= 0) return 0;
  const int64_t count = ReadPerformanceCounter();
  return count / frequency * kMillisecondsPerSecond +
         count % frequency * kMillisecondsPerSecond / frequency;
}

int64_t (*g_readClockMs)() = ReadCounterMs;

// The capture format record. Its extra-size field announces 18 bytes after the record; they are
// kept here, zeroed, so that a reader that honours the field stays inside this object.
struct CaptureFormat {
  WAVEFORMATEX format;
  BYTE extra[kFormatExtraBytes];
};

CaptureFormat MakeCaptureFormat() {
  CaptureFormat f;
  std::memset(&f, 0, sizeof f);
  f.format.wFormatTag = WAVE_FORMAT_PCM;
  f.format.nChannels = kChannels;
  f.format.nSamplesPerSec = kSampleRateHz;
  f.format.nAvgBytesPerSec = kBytesPerSecond;
  f.format.nBlockAlign = kBlockAlignBytes;
  f.format.wBitsPerSample = kBitsPerSample;
  f.format.cbSize = kFormatExtraBytes;
  return f;
}

// One second of capture, no effects. dwSize is the record's own size (40 bytes in a 64-bit
// build): DirectSound rejects any other value with DSERR_INVALIDPARAM.
DSCBUFFERDESC MakeBufferDescription(CaptureFormat* format) {
  DSCBUFFERDESC d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof(DSCBUFFERDESC);
  d.dwFlags = 0;
  d.dwBufferBytes = kBytesPerSecond;
  d.dwReserved = 0;
  d.lpwfxFormat = &format->format;
  d.dwFXCount = 0;
  d.lpDSCFXDesc = nullptr;
  return d;
}

// The capture buffer seen as the ring the level measurement walks. A stalled capture has no
// read position: its data is old, and the needle is to fall instead of showing it.
class DirectSoundRing final : public CaptureRingPort {
 public:
  DirectSoundRing(IDirectSoundCaptureBuffer8* buffer, StallWatch* watch)
      : buffer_(buffer), watch_(watch) {}

  bool GetReadPosition(uint32_t* position) override {
    DWORD read = 0;
    if (FAILED(buffer_->GetCurrentPosition(nullptr, &read))) return false;
    if (!watch_->NotePosition(read, g_readClockMs())) return false;
    *position = read;
    return true;
  }

  bool Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
            const void** span2, uint32_t* bytes2) override {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    if (FAILED(buffer_->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0))) return false;
    *span1 = p1;
    *bytes1 = n1;
    *span2 = p2;
    *bytes2 = n2;
    return true;
  }

  void Unlock(const void* span1, uint32_t bytes1, const void* span2, uint32_t bytes2) override {
    buffer_->Unlock(const_cast<void*>(span1), bytes1, const_cast<void*>(span2), bytes2);
  }

 private:
  IDirectSoundCaptureBuffer8* buffer_;
  StallWatch* watch_;
};

// The description in the ANSI code page, zero-terminated; empty when it cannot be converted.
std::vector<char> ConvertDescription(LPCWSTR description) {
  if (description == nullptr) return {};
  const int bytes = WideCharToMultiByte(CP_ACP, 0, description, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::vector<char> name(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_ACP, 0, description, -1, name.data(), bytes, nullptr, nullptr) !=
      bytes) {
    return {};
  }
  name.back() = '\0';
  return name;
}

// One listed device: a copy of its identifier (nullptr: the default device) and of its name
// (nullptr: a name that could not be converted).
struct CaptureDevice {
  std::unique_ptr<GUID> identifier;
  std::unique_ptr<char[]> name;
};

// Copies what the enumerator reports. Throws std::bad_alloc when a copy cannot be allocated.
CaptureDevice CopyDevice(const GUID* identifier, LPCWSTR description) {
  CaptureDevice device;
  if (identifier != nullptr) device.identifier = std::make_unique<GUID>(*identifier);
  const std::vector<char> name = ConvertDescription(description);
  if (!name.empty()) {
    device.name = std::make_unique<char[]>(name.size());
    std::memcpy(device.name.get(), name.data(), name.size());
  }
  return device;
}

}  // namespace

struct AudioMonitorState {
  BOOL comInitialized = FALSE;  // the constructor joined a COM apartment; the destructor leaves it
  uint32_t currentDevice = 0;
  IDirectSoundCapture8* capture = nullptr;
  IDirectSoundCaptureBuffer8* buffer = nullptr;  // the capture ring
  std::vector<CaptureDevice> devices;
  StallWatch positionWatch;  // of `buffer`; cleared by Close

  // Enumeration callback: adds the device to the state passed as context. It runs inside the
  // system's enumerator, which no exception may cross: a device that cannot be copied is left
  // out (the list is then as it was). Always asks for the next device.
  static BOOL CALLBACK AddEnumeratedDevice(LPGUID identifier, LPCWSTR description,
                                           LPCWSTR module, LPVOID context) noexcept;
};

BOOL CALLBACK AudioMonitorState::AddEnumeratedDevice(LPGUID identifier, LPCWSTR description,
                                                     LPCWSTR /*module*/,
                                                     LPVOID context) noexcept {
  AudioMonitorState* state = static_cast<AudioMonitorState*>(context);
  try {
    state->devices.push_back(CopyDevice(identifier, description));
  } catch (const std::bad_alloc&) {
    // Left out; the devices after it are still listed.
  }
  return TRUE;
}

const DirectSoundCaptureApi& SystemDirectSoundCaptureApi() {
  static const DirectSoundCaptureApi api{DirectSoundCaptureEnumerateW, DirectSoundCaptureCreate8};
  return api;
}

void SetDirectSoundCaptureApi(const DirectSoundCaptureApi& api) { g_api = api; }

void SetCaptureClock(int64_t (*readClockMs)()) {
  g_readClockMs = readClockMs != nullptr ? readClockMs : ReadCounterMs;
}

CAudioMonitor::CAudioMonitor() : state_(new AudioMonitorState()) {
  // S_FALSE (the thread had joined already) is a success and must be balanced as well.
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    state_->comInitialized = TRUE;
    // A failed enumeration leaves the list as it got.
    g_api.enumerate(AudioMonitorState::AddEnumeratedDevice, state_);
  }
}

CAudioMonitor::~CAudioMonitor() {
  Close();
  if (state_->comInitialized) CoUninitialize();
  delete state_;
}

bool CAudioMonitor::Open(uint32_t index) {
  AudioMonitorState& s = *state_;
  if (s.devices.empty()) return false;
  Close();
  if (index >= GetDeviceCount()) index = 0;
  s.currentDevice = index;

  if (FAILED(g_api.create(s.devices[index].identifier.get(), &s.capture, nullptr))) {
    s.capture = nullptr;
    return false;
  }
  CaptureFormat format = MakeCaptureFormat();
  const DSCBUFFERDESC description = MakeBufferDescription(&format);
  IDirectSoundCaptureBuffer* first = nullptr;
  if (FAILED(s.capture->CreateCaptureBuffer(&description, &first, nullptr)) || first == nullptr) {
    return false;
  }
  bool started = false;
  if (SUCCEEDED(first->QueryInterface(IID_IDirectSoundCaptureBuffer8,
                                      reinterpret_cast<void**>(&s.buffer)))) {
    started = SUCCEEDED(s.buffer->Start(DSCBSTART_LOOPING));
  } else {
    s.buffer = nullptr;
  }
  first->Release();
  return started;
}

void CAudioMonitor::Close() {
  AudioMonitorState& s = *state_;
  if (s.buffer != nullptr) {
    s.buffer->Stop();
    s.buffer->Release();
    s.buffer = nullptr;
  }
  if (s.capture != nullptr) {
    s.capture->Release();
    s.capture = nullptr;
  }
  s.positionWatch.Reset();
}

uint32_t CAudioMonitor::GetDeviceCount() const {
  return static_cast<uint32_t>(state_->devices.size());
}

const char* CAudioMonitor::GetDeviceName(uint32_t index) const {
  if (index >= state_->devices.size()) return nullptr;
  return state_->devices[index].name.get();
}

// Devices are kept by their position in the enumeration.
const char* CAudioMonitor::GetDeviceIdentifier(uint32_t) const { return nullptr; }

uint32_t CAudioMonitor::GetCurrentDevice() const { return state_->currentDevice; }

void CAudioMonitor::MeasureLevel(float* level) {
  if (state_->buffer == nullptr) {
    MeasureRingLevel(nullptr, level);
    return;
  }
  DirectSoundRing ring(state_->buffer, &state_->positionWatch);
  MeasureRingLevel(&ring, level);
}

const char* CAudioMonitor::GetLastErrorText() const { return ""; }

// DirectSound has no server to come back: the handler is never called.
void CAudioMonitor::SetServerReturnedHandler(void (*)(void*), void*) {}

// The list is the one enumerated when the monitor was made.
void CAudioMonitor::SetDevicesChangedHandler(void (*)(void*), void*) {}

bool CAudioMonitor::UpdateDevices() { return false; }

bool CAudioMonitor::StartDrivingTicks() { return false; }

void CAudioMonitor::StopDrivingTicks() {}

void CAudioMonitor::WakeDrivenTicks() {}
