// SPDX-License-Identifier: MIT
#include "app/device_lookup.h"

// Turns a remembered device name into its present index, taking the first match and otherwise
// keeping the stored number.
uint32_t FindDeviceToOpen(const std::vector<const char*>& identifiers, const std::string& name,
                          uint32_t stored) {
  if (name.empty()) return stored;
  for (uint32_t i = 0; i < identifiers.size(); ++i) {
    if (identifiers[i] != nullptr && name == identifiers[i]) return i;
  }
  return stored;
}
