// SPDX-License-Identifier: MIT
#include "app/device_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The default entry (no identifier), then sources by name, as the Linux monitor lists them.
const std::vector<const char*> kList = {nullptr, "alpha", "bravo", "charlie"};

// A name wins only when an identifier equals it in full, letter case included; the result is then
// its index in the current list, whatever number was stored. In {nullptr, "alpha", "charlie",
// "delta"}, "charlie" stored as 3 opens as 2.
TEST(FindDeviceToOpen, FindsTheNamedDeviceWhereverItStandsElseKeepsTheNumber) {
  struct Case {
    const char* what;
    // The nullptr entries reach the lookup as they are, so it has to pass over them before
    // comparing text.
    std::vector<const char*> identifiers;
    std::string name;
    // Comes back unchanged when no identifier matches, without clamping: 3 stays 3 even for a
    // two-entry or an empty list.
    uint32_t stored;
    uint32_t opened;
  };
  const Case cases[] = {
      {"named, where the number says", kList, "charlie", 3, 3},
      {"named, moved up after a removal", {nullptr, "alpha", "charlie", "delta"}, "charlie", 3, 2},
      {"named, moved down after an addition", {nullptr, "zulu", "alpha", "bravo", "charlie"},
       "charlie", 3, 4},
      {"named, while the number is beyond the list", {nullptr, "charlie"}, "charlie", 7, 1},
      {"named but absent: the number", {nullptr, "alpha", "bravo", "delta"}, "charlie", 3, 3},
      {"named but absent, number beyond the list: kept for Open", {nullptr, "alpha"}, "charlie",
       3, 3},
      {"no name (a file from before names were kept)", kList, "", 2, 2},
      {"no name, the default device", kList, "", 0, 0},
      {"an empty list", {}, "charlie", 3, 3},
      {"names differ in case", kList, "Charlie", 1, 1},
      {"a name that is a prefix is not the device", kList, "char", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDeviceToOpen(c.identifiers, c.name, c.stored), c.opened) << c.what;
  }
}

}  // namespace
