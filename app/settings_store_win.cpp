// SPDX-License-Identifier: MIT
#include "app/settings_store_win.h"

// Keeps settings as registry values through one key handle that reading and writing share, so
// opening for either closes whatever was open before.
const char kSettingsRegistryKey[] = "Software\\Quillon\\Swingarm3";

namespace {
constexpr DWORD kValueBytes = 4;
}  // namespace

// Only the pointer to subkey is kept, so its string must outlive the store.
RegistrySettingsStore::RegistrySettingsStore(HKEY root, const char* subkey)
    : root_(root), subkey_(subkey) {}

RegistrySettingsStore::~RegistrySettingsStore() { CloseKey(); }

bool RegistrySettingsStore::OpenForQuery() {
  CloseKey();
  if (RegOpenKeyExA(root_, subkey_, 0, KEY_QUERY_VALUE, &key_) != ERROR_SUCCESS) {
    // CloseKey treats a non-null handle as open, so a failed open must leave null.
    key_ = nullptr;
    return false;
  }
  return true;
}

bool RegistrySettingsStore::QueryValue(const char* name, uint8_t data[4]) {
  // The type is not asked for: any value with at most 4 bytes of data is taken as it is.
  DWORD size = kValueBytes;
  // An 8-byte value exceeds size and fails with ERROR_MORE_DATA, so LoadSettings keeps that
  // field's current value.
  return RegQueryValueExA(key_, name, nullptr, nullptr, data, &size) == ERROR_SUCCESS;
}

void RegistrySettingsStore::CloseQuery() { CloseKey(); }

bool RegistrySettingsStore::OpenForWrite() {
  CloseKey();
  if (RegCreateKeyExA(root_, subkey_, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, &key_, nullptr) != ERROR_SUCCESS) {
    key_ = nullptr;
    return false;
  }
  return true;
}

void RegistrySettingsStore::WriteValue(const char* name, uint32_t value) {
  const DWORD data = value;
  RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), kValueBytes);
}

// Nothing waits for this call: WriteValue has already set each value, and closing just releases
// the handle.
void RegistrySettingsStore::CloseWrite() { CloseKey(); }

void RegistrySettingsStore::CloseKey() {
  if (key_ == nullptr) return;
  RegCloseKey(key_);
  key_ = nullptr;
}
