// CAudioMonitor on PulseAudio: the capture sources present when the monitor is created, and one
// looping capture of 16-bit mono 44100 Hz audio into the monitor's own one-second ring.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

// The libpulse side (mainloop, context, stream, ring); defined in audio_monitor_pulse.cpp.
struct PulseCapture;

class CAudioMonitor {
 public:
  // Connects to the audio server (waiting at most a short, fixed time) and lists its sources:
  // first the server's default source (no identifier), then every source in index order.
  // Without a reachable server the list is empty.
  CAudioMonitor();
  virtual ~CAudioMonitor();
  CAudioMonitor(const CAudioMonitor&) = delete;
  CAudioMonitor& operator=(const CAudioMonitor&) = delete;

  // Starts capturing from device `index` (0 when out of range; it becomes the current device
  // either way). False when there are no devices, the server is gone or the stream does not
  // start in time. After a capture has started, a lost server or source is retried in the
  // background on the same source name; the level reads as silence meanwhile.
  bool Open(uint32_t index);
  // Stops the capture. Safe when nothing is open.
  void Close();

  uint32_t GetDeviceCount() const;
  // The device's label, or nullptr when index is not below the number of devices.
  const char* GetDeviceName(uint32_t index) const;
  uint32_t GetCurrentDevice() const;

  // The Level in dBFS of the newest 10 ms captured; -90.0 while nothing is being delivered.
  // Called only by the metering thread, between a completed Open and the destruction.
  void MeasureLevel(float* level);

  // Appends a device: identifier nullptr for the server's default source, else a source name.
  void AddDevice(const char* identifier, const char* description);

 private:
  uint32_t currentDevice_ = 0;
  PulseCapture* pulse_ = nullptr;
  std::vector<std::unique_ptr<char[]>> identifiers_;  // nullptr: the default source
  std::vector<std::unique_ptr<char[]>> names_;
};
