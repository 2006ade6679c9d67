// SPDX-License-Identifier: MIT
// CAudioMonitor: the capture devices present when the monitor is created, and one looping
// capture of 16-bit mono audio at 44100 Hz whose newest 10 ms the metering thread measures.
// One implementation per platform: audio_monitor_win.cpp (DirectSound capture) and
// audio_monitor_pulse.cpp (a PulseAudio record stream into the monitor's own one-second ring).
#pragma once
#include <cstdint>

// The platform's capture state; defined in the platform's own file.
struct AudioMonitorState;

class CAudioMonitor {
 public:
  // Lists the capture devices in the order the platform reports them. Windows: joins a
  // single-threaded COM apartment on the calling thread first, and lists nothing when it
  // cannot. PulseAudio: first the server's default source (no identifier), then every source
  // in index order; nothing without a reachable server (waiting at most a short, fixed time).
  CAudioMonitor();
  // Closes the capture and releases what the constructor obtained.
  ~CAudioMonitor();
  CAudioMonitor(const CAudioMonitor&) = delete;
  CAudioMonitor& operator=(const CAudioMonitor&) = delete;

  // Starts a looping capture from device `index` (device 0 when the index is not below the
  // device count; it becomes the current device either way). False when there are no devices
  // (then nothing changes at all) or the capture does not start. Windows: what was obtained
  // before a failing step stays held until the next Close. PulseAudio: once started, a lost
  // server or source is retried in the background on the same source; the level reads as
  // silence meanwhile.
  bool Open(uint32_t index);
  // Stops the capture and releases it. Safe when nothing is open.
  void Close();

  uint32_t GetDeviceCount() const;
  // The device's label, or nullptr when the index is not below the number of devices (or, on
  // Windows, its name could not be converted to the ANSI code page).
  const char* GetDeviceName(uint32_t index) const;
  // The device's own name, by which it is found again in a later list (PulseAudio: the source
  // name); nullptr for the default device, beyond the list, and on Windows, whose devices are
  // kept by position.
  const char* GetDeviceIdentifier(uint32_t index) const;
  // The device last chosen by Open. PulseAudio: after UpdateDevices, where the opened source
  // stands now, or GetDeviceCount() while it is gone from the list.
  uint32_t GetCurrentDevice() const;

  // PulseAudio: the device list follows the server's sources as they come, go and change.
  // When a list that differs from this one is ready, `handler` is called with `context` on the
  // audio library's thread (it must only post, as for SetServerReturnedHandler); a change that
  // came before a handler was set calls it at once, on the setting thread. The DirectSound
  // monitor never calls it.
  void SetDevicesChangedHandler(void (*handler)(void* context), void* context);
  // Takes the newest list as the device list; true when it changed. Names, identifiers and
  // indexes read before are stale then. UI thread. DirectSound: always false.
  bool UpdateDevices();

  // The Level in dBFS of the newest 10 ms captured; -90.0 when nothing is open, the capture
  // cannot be read or has stalled. Called only by the metering thread, between a completed
  // Open or Close and the destruction.
  void MeasureLevel(float* level);

  // Why the last connection, Open or capture failed, in the audio server's own words (for
  // instance "Connection refused" or "No such entity"); "" when nothing has failed since the
  // last successful Open. The text is static: it stays valid for the whole process. The
  // DirectSound monitor has none: always "".
  const char* GetLastErrorText() const;

  // PulseAudio: a connection to the server that fails or is lost is retried in the background
  // for as long as the monitor lives, also when it was created without a server and lists no
  // devices. When the server is reachable again, `handler` is called with `context`, on the
  // audio library's thread: it must only post or flag, never block or call the monitor (its
  // owner lists the devices anew with a new monitor). A return that happened before a handler
  // was set calls it at once, on the setting thread. nullptr removes the handler. The
  // DirectSound monitor never calls it.
  void SetServerReturnedHandler(void (*handler)(void* context), void* context);

  // PulseAudio: runs the metering ticks (RunDrivenTick, core/metering.h) on the audio library's
  // thread, right after each fragment has been copied, and on a timer at the metering pacing
  // while none arrive: the fragment's wake-up then serves the tick too. A settled needle
  // waits for what can move it instead (kDrivenTicksSettled). True when it does;
  // false when there is no audio library thread (the metering thread ticks then). The
  // DirectSound monitor never does: always false. UI thread.
  bool StartDrivingTicks();
  // Stops the ticks StartDrivingTicks began; returns once none runs. Safe when none were begun.
  void StopDrivingTicks();
  // Settled driven ticks (kDrivenTicksSettled) resume at the pacing: the calibration changed.
  // UI thread; nothing when the ticks are not driven.
  void WakeDrivenTicks();

 private:
  friend struct AudioMonitorTestAccess;  // the platform's test seam (audio_monitor_*_seam.h)
  AudioMonitorState* state_;
};
