// SPDX-License-Identifier: MIT
// Test fixtures for the settings: a store in memory and a plain snapshot of the five values.
// Shared by the unit tests and the settings fuzzer, so nothing here depends on a test framework.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings.h"

namespace fixtures {

// A settings store in memory: named values of any length, a log of every call, and switches
// that make opening fail. What is written is kept as 4 little-endian bytes, so that it can be
// read back. Like the registry it keeps no text, unless `keepsText` says it does (as the Linux
// file does).
class FakeSettingsStore final : public SettingsStore {
 public:
  std::map<std::string, std::vector<uint8_t>> values;
  bool canOpenForQuery = true;
  bool canOpenForWrite = true;
  std::vector<std::string> calls;
  bool queryBuffersZeroed = true;  // false once a query was handed a buffer not all zero
  bool keepsText = false;
  std::map<std::string, std::string> texts;

  void Set(const std::string& name, uint32_t value) {
    values[name] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  }

  bool OpenForQuery() override {
    calls.push_back("open query");
    return canOpenForQuery;
  }
  bool QueryValue(const char* name, uint8_t data[4]) override {
    calls.push_back(std::string("query ") + name);
    for (size_t i = 0; i < 4; ++i) {
      if (data[i] != 0) queryBuffersZeroed = false;
    }
    const auto it = values.find(name);
    if (it == values.end() || it->second.size() > 4) return false;
    if (!it->second.empty()) std::memcpy(data, it->second.data(), it->second.size());
    return true;
  }
  void CloseQuery() override { calls.push_back("close query"); }
  bool OpenForWrite() override {
    calls.push_back("open write");
    return canOpenForWrite;
  }
  void WriteValue(const char* name, uint32_t value) override {
    calls.push_back(std::string("write ") + name + "=" + std::to_string(value));
    Set(name, value);
  }
  void CloseWrite() override { calls.push_back("close write"); }
  bool QueryText(const char* name, std::string* text) override {
    if (!keepsText) return SettingsStore::QueryText(name, text);
    calls.push_back(std::string("query text ") + name);
    const auto it = texts.find(name);
    if (it == texts.end()) return false;
    *text = it->second;
    return true;
  }
  void WriteText(const char* name, const std::string& text) override {
    if (!keepsText) return SettingsStore::WriteText(name, text);
    calls.push_back(std::string("write text ") + name + "=" + text);
    texts[name] = text;
  }
};

// The five values of a MeterSettings as plain numbers, to compare and print.
struct Loaded {
  uint32_t device;
  int32_t xpos;
  int32_t ypos;
  uint32_t topmost;
  uint32_t dbscale;
  bool operator==(const Loaded& o) const {
    return device == o.device && xpos == o.xpos && ypos == o.ypos && topmost == o.topmost &&
           dbscale == o.dbscale;
  }
  bool operator!=(const Loaded& o) const { return !(*this == o); }
};

// What a fresh MeterSettings holds.
constexpr Loaded kDefaultSettings = {0, 0, 0, 0, kDefaultDbScale};

inline std::ostream& operator<<(std::ostream& out, const Loaded& l) {
  return out << "{device " << l.device << ", xpos " << l.xpos << ", ypos " << l.ypos
             << ", topmost " << l.topmost << ", dbscale " << l.dbscale << "}";
}

inline Loaded SnapshotSettings(const MeterSettings& s) {
  return {s.device, s.xpos, s.ypos, s.topmost, s.dbscale.load()};
}

// Copies the snapshot's values into `s`.
inline void FillSettings(MeterSettings& s, const Loaded& values) {
  s.device = values.device;
  s.xpos = values.xpos;
  s.ypos = values.ypos;
  s.topmost = values.topmost;
  s.dbscale.store(values.dbscale);
}

// What LoadSettings gives from `store` over fresh defaults.
inline Loaded LoadFrom(SettingsStore& store) {
  MeterSettings s;
  LoadSettings(store, s);
  return SnapshotSettings(s);
}

}  // namespace fixtures
