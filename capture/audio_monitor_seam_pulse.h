// SPDX-License-Identifier: MIT
// What the PulseAudio monitor's tests reach beyond the public interface.
#pragma once
#include <cstdint>

#include "capture/audio_monitor.h"

struct AudioMonitorTestAccess {
  // Appends a device: identifier nullptr for the server's default source, else a source name.
  static void AddDevice(CAudioMonitor& monitor, const char* identifier, const char* description);
  // Record streams the monitor has asked the server for: by Open, and by each retry after a
  // loss.
  static uint32_t StreamsCreated(const CAudioMonitor& monitor);
  // Connections to the server the monitor has tried: by the constructor and each retry.
  static uint32_t ConnectionsTried(const CAudioMonitor& monitor);
};
