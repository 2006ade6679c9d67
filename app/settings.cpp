// SPDX-License-Identifier: MIT
#include "app/settings.h"

#include <cstring>

MeterSettings g_settings;

const char kDeviceNameValue[] = "devicename";

namespace {

// Reads one 4-byte value; the field keeps its value when the store has none of 4 bytes or less.
bool QueryField(SettingsStore& store, const char* name, uint32_t* field) {
  uint8_t data[4] = {0, 0, 0, 0};
  if (!store.QueryValue(name, data)) return false;
  std::memcpy(field, data, sizeof data);  // the value's 32 bits, little-endian
  return true;
}

bool QueryField(SettingsStore& store, const char* name, int32_t* field) {
  uint32_t bits = 0;
  std::memcpy(&bits, field, sizeof bits);
  if (!QueryField(store, name, &bits)) return false;
  std::memcpy(field, &bits, sizeof bits);  // two's complement, unchanged
  return true;
}

uint32_t BitsOf(int32_t value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

void LoadSettings(SettingsStore& store, MeterSettings& settings) {
  if (!store.OpenForQuery()) return;
  QueryField(store, "device", &settings.device);
  QueryField(store, "xpos", &settings.xpos);
  QueryField(store, "ypos", &settings.ypos);
  QueryField(store, "topmost", &settings.topmost);
  uint32_t dbscale = settings.dbscale.load();
  if (QueryField(store, "dbscale", &dbscale)) {
    settings.dbscale.store(dbscale > kMaxDbScale ? kDefaultDbScale : dbscale);
  }
  std::string deviceName;
  if (store.QueryText(kDeviceNameValue, &deviceName)) settings.deviceName = deviceName;
  store.CloseQuery();
}

void SaveSettings(SettingsStore& store, const MeterSettings& settings) {
  if (!store.OpenForWrite()) return;
  store.WriteValue("device", settings.device);
  store.WriteValue("xpos", BitsOf(settings.xpos));
  store.WriteValue("ypos", BitsOf(settings.ypos));
  store.WriteValue("topmost", settings.topmost);
  store.WriteValue("dbscale", settings.dbscale.load());
  // No name: the number alone says which device, as in a file written before names were kept.
  if (!settings.deviceName.empty()) store.WriteText(kDeviceNameValue, settings.deviceName);
  store.CloseWrite();
}
