// SPDX-License-Identifier: MIT
// MeterSettings: the five numbers remembered per user (and, where the store keeps text, the
// chosen device's name), and their load/save logic over a store.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

constexpr uint32_t kDefaultDbScale = 14;
constexpr uint32_t kMaxDbScale = 30;

struct MeterSettings {
  uint32_t device = 0;    // capture device index in enumeration order
  int32_t xpos = 0;       // screen position of the window's outer top-left corner
  int32_t ypos = 0;
  uint32_t topmost = 0;   // any non-zero value means on
  std::atomic<uint32_t> dbscale{kDefaultDbScale};  // read by the metering thread once per tick
  // The chosen device's own name (a PulseAudio source name), kept beside its number so that
  // the device is found again wherever it has moved in the list; "" for the default device or
  // none chosen by name. Only stores that keep text (the Linux file) remember it.
  std::string deviceName;
};

// The settings of this run (program-wide; only the UI thread writes it).
extern MeterSettings g_settings;

// Where the settings live: the registry key on Windows, a settings file on Linux.
// Values are 4 bytes each, named "device", "xpos", "ypos", "topmost", "dbscale".
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // Opens the store for reading; false when it does not exist or cannot be read.
  virtual bool OpenForQuery() = 0;
  // Copies the value's data into data[0..3]; false when it is missing or longer than 4 bytes.
  // A shorter value fills only its own bytes (the caller zeroes the buffer first).
  virtual bool QueryValue(const char* name, uint8_t data[4]) = 0;
  virtual void CloseQuery() = 0;
  // Creates or opens the store for writing; false when that fails.
  virtual bool OpenForWrite() = 0;
  virtual void WriteValue(const char* name, uint32_t value) = 0;  // failures are ignored
  virtual void CloseWrite() = 0;  // commits what was written
  // A text value (UTF-8), where the store keeps text: false when it is missing or not text. The
  // registry keeps only the five numbers: it has none and writes none.
  virtual bool QueryText(const char* /*name*/, std::string* /*text*/) { return false; }
  virtual void WriteText(const char* /*name*/, const std::string& /*text*/) {}
};

// The name of the text value that holds MeterSettings::deviceName.
extern const char kDeviceNameValue[];  // "devicename"

// Reads the five values in order over the defaults (a dbscale above 30 becomes 14), then the
// device name where the store keeps one.
void LoadSettings(SettingsStore& store, MeterSettings& settings);
// Writes all five values in order, then the device name when there is one; silently does
// nothing when the store cannot be opened.
void SaveSettings(SettingsStore& store, const MeterSettings& settings);
