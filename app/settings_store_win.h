// SPDX-License-Identifier: MIT
// The settings in the registry: one 4-byte value per setting under a per-user key.
#pragma once
#include <windows.h>

#include "app/settings.h"

// HKEY_CURRENT_USER\Software\Quillon\Swingarm3
extern const char kSettingsRegistryKey[];

class RegistrySettingsStore final : public SettingsStore {
 public:
  // The program's key by default; tests use a key of their own.
  explicit RegistrySettingsStore(HKEY root = HKEY_CURRENT_USER,
                                 const char* subkey = kSettingsRegistryKey);
  ~RegistrySettingsStore() override;

  bool OpenForQuery() override;
  bool QueryValue(const char* name, uint8_t data[4]) override;
  void CloseQuery() override;
  bool OpenForWrite() override;
  void WriteValue(const char* name, uint32_t value) override;
  void CloseWrite() override;

 private:
  void CloseKey();

  HKEY root_;
  const char* subkey_;
  HKEY key_ = nullptr;
};
