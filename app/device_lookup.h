// SPDX-License-Identifier: MIT
// Which device of a new list is the one the user chose: found by its own name wherever it
// stands now, by its number where it has no name in the list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The index to open in a list whose entries have these identifiers (nullptr: an entry without
// one, such as the default device): the entry whose identifier is `name`, wherever it is now;
// with no name, or a name the list lacks, `stored` unchanged (the number rules: an index beyond
// the list opens device 0, as the monitor's Open does).
uint32_t FindDeviceToOpen(const std::vector<const char*>& identifiers, const std::string& name,
                          uint32_t stored);
