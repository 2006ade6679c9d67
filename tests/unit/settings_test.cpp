// SPDX-License-Identifier: MIT
#include "app/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/settings_fixtures.h"

namespace {

using fixtures::FakeSettingsStore;
using fixtures::LoadFrom;
using fixtures::Loaded;

// The complete call log of a load from a store that opens but keeps no text. The tests compare it
// whole, so an added, dropped or reordered query fails them.
const std::vector<std::string> kQueriesInOrder = {
    "open query",    "query device",  "query xpos", "query ypos",
    "query topmost", "query dbscale", "close query"};

TEST(MeterSettings, StartsWithTheDefaults) {
  MeterSettings s;
  EXPECT_EQ(fixtures::SnapshotSettings(s), (Loaded{0, 0, 0, 0, 14}));
}

// The values are set so that a load which ignored the failed open would show: device would come
// out as 3 and dbscale as 20.
TEST(LoadSettings, KeepsTheDefaultsWhenTheStoreCannotBeOpened) {
  FakeSettingsStore store;
  store.canOpenForQuery = false;
  store.Set("device", 3);
  store.Set("dbscale", 20);
  EXPECT_EQ(LoadFrom(store), (Loaded{0, 0, 0, 0, 14}));
  EXPECT_EQ(store.calls, (std::vector<std::string>{"open query"}));  // nothing to close
}

// Each field gets a different number, so two values swapped on the way would be noticed.
TEST(LoadSettings, ReadsTheFiveValuesInOrderAndClosesTheStore) {
  FakeSettingsStore store;
  store.Set("device", 2);
  store.Set("xpos", 640);
  store.Set("ypos", 480);
  store.Set("topmost", 1);
  store.Set("dbscale", 20);
  EXPECT_EQ(LoadFrom(store), (Loaded{2, 640, 480, 1, 20}));
  EXPECT_EQ(store.calls, kQueriesInOrder);
}

TEST(LoadSettings, KeepsEachMissingValuesDefault) {
  FakeSettingsStore empty;
  EXPECT_EQ(LoadFrom(empty), (Loaded{0, 0, 0, 0, 14}));
  EXPECT_EQ(empty.calls, kQueriesInOrder);  // every value is still asked for

  // A lone value in the middle: the missing ones before and after it neither stop the load nor
  // shift it into another field.
  FakeSettingsStore onlyY;
  onlyY.Set("ypos", 300);
  EXPECT_EQ(LoadFrom(onlyY), (Loaded{0, 0, 300, 0, 14}));
}

TEST(LoadSettings, TakesEachValuesThirtyTwoBitsUnchanged) {
  FakeSettingsStore store;
  store.Set("device", 5);           // not checked against the devices present
  store.Set("xpos", 0xFFFFFF9Cu);   // -100
  store.Set("ypos", 0x80000000u);   // the most negative position
  store.Set("topmost", 5);          // any non-zero value is on, and stays as it was
  EXPECT_EQ(LoadFrom(store), (Loaded{5, -100, INT32_MIN, 5, 14}));
}

// Steps 0 to 30 are kept and anything above becomes 14. The last two cases have the top bit set:
// taken as signed they would be negative and slip past a check for more than 30.
TEST(LoadSettings, ReplacesAnOutOfRangeCalibrationStepWithTheDefault) {
  struct Case {
    uint32_t stored;
    uint32_t loaded;
  };
  const Case cases[] = {{0, 0},   {1, 1},           {14, 14},         {29, 29},
                        {30, 30}, {31, 14},         {1000, 14},       {0x7FFFFFFFu, 14},
                        {0x80000000u, 14},          {0xFFFFFFFFu, 14}};
  for (const Case& c : cases) {
    FakeSettingsStore store;
    store.Set("dbscale", c.stored);
    EXPECT_EQ(LoadFrom(store).dbscale, c.loaded) << "stored " << c.stored;
  }
}

// Five bytes is the shortest length that is too long. Both rejected fields keep 0, the fields
// after them still load, and the log shows that the store is asked for everything and closed as
// usual.
TEST(LoadSettings, IgnoresAValueLongerThanFourBytesAndReadsTheRest) {
  FakeSettingsStore store;
  store.Set("device", 1);
  store.values["xpos"] = {1, 2, 3, 4, 5};
  store.Set("ypos", 77);
  store.values["topmost"] = std::vector<uint8_t>(64, 0xFF);
  store.Set("dbscale", 3);
  EXPECT_EQ(LoadFrom(store), (Loaded{1, 0, 77, 0, 3}));
  EXPECT_EQ(store.calls, kQueriesInOrder);
}

TEST(LoadSettings, FillsAShorterValueFromItsOwnBytesOnly) {
  // The 4-byte buffer starts zeroed for every value: a short value does not mix with the
  // field's default or with the previous value's bytes.
  FakeSettingsStore store;
  // The bytes fill the value from its low end: 34 12 gives 0x1234. The single FF gives 255, not
  // -1, as there is no sign extension, and not 0x12FF, which bytes left from device would make. An
  // empty dbscale still counts as present, so it loads as 0 instead of keeping 14.
  store.values["device"] = {0x34, 0x12};
  store.values["xpos"] = {0xFF};
  store.values["dbscale"] = {};
  EXPECT_EQ(LoadFrom(store), (Loaded{0x1234, 0xFF, 0, 0, 0}));
}

TEST(SaveSettings, WritesAllFiveValuesInOrder) {
  FakeSettingsStore store;
  MeterSettings s;  // nothing changed: everything is still written
  SaveSettings(store, s);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"open write", "write device=0", "write xpos=0",
                                                   "write ypos=0", "write topmost=0",
                                                   "write dbscale=14", "close write"}));

  // A second store, so that its call log starts empty.
  FakeSettingsStore other;
  s.device = 5;
  s.xpos = -100;
  s.ypos = INT32_MIN;
  s.topmost = 5;
  s.dbscale = 30;
  SaveSettings(other, s);
  // The log shows positions as unsigned 32-bit numbers: -100 is 4294967296 - 100 = 4294967196, and
  // INT32_MIN is 2147483648.
  EXPECT_EQ(other.calls,
            (std::vector<std::string>{"open write", "write device=5", "write xpos=4294967196",
                                      "write ypos=2147483648", "write topmost=5",
                                      "write dbscale=30", "close write"}));
}

// A failed open ends the save: no value is written, and there is no close for a store that never
// opened.
TEST(SaveSettings, WritesNothingWhenTheStoreCannotBeOpened) {
  FakeSettingsStore store;
  store.canOpenForWrite = false;
  MeterSettings s;
  s.device = 4;
  SaveSettings(store, s);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"open write"}));
}

TEST(SaveSettings, WhatIsSavedLoadsBackUnchanged) {
  // The extremes of each field's type, except for dbscale: it stays at 0, 14 and 30, because a
  // step above 30 would load back as 14 and not match.
  const Loaded cases[] = {{0, 0, 0, 0, 14},
                          {7, -1, -32000, 1, 0},
                          {0xFFFFFFFFu, INT32_MIN, INT32_MAX, 5, 30}};
  for (const Loaded& c : cases) {
    FakeSettingsStore store;
    MeterSettings out;
    fixtures::FillSettings(out, c);
    SaveSettings(store, out);
    EXPECT_EQ(LoadFrom(store), c);
  }
}

// The Linux file keeps the chosen device's name beside the five numbers; a file written before
// names were kept has none, and the registry keeps none at all.
TEST(DeviceName, IsReadAfterTheFiveWhereTheStoreKeepsText) {
  FakeSettingsStore store;
  store.keepsText = true;
  store.Set("device", 3);
  store.texts["devicename"] = "charlie";
  MeterSettings s;
  LoadSettings(store, s);
  EXPECT_EQ(s.deviceName, "charlie");
  EXPECT_EQ(s.device, 3u) << "the number is read as before";
  std::vector<std::string> expected = kQueriesInOrder;
  // The name is asked for after the five numbers but before the close, hence the place in front of
  // the last entry.
  expected.insert(expected.end() - 1, "query text devicename");
  EXPECT_EQ(store.calls, expected);
}

TEST(DeviceName, AStoreWithoutItLoadsTheNumberAloneAsBefore) {
  // Two ways to have no name: the store keeps text but holds none, or it keeps no text at all.
  // Both must leave the name empty and still load the number.
  for (const bool keepsText : {true, false}) {
    FakeSettingsStore store;
    store.keepsText = keepsText;
    store.Set("device", 2);
    MeterSettings s;
    LoadSettings(store, s);
    EXPECT_EQ(s.deviceName, "") << "keeps text: " << keepsText;
    EXPECT_EQ(fixtures::SnapshotSettings(s), (Loaded{2, 0, 0, 0, 14}));
  }
}

TEST(DeviceName, IsSavedAfterTheFiveOnlyWhenThereIsOne) {
  struct Case {
    const char* name;
    bool keepsText;
    bool written;
  };
  // The name is written only if it is not empty and the store keeps text; each of the last two
  // cases lacks one of these.
  const Case cases[] = {{"charlie", true, true}, {"", true, false}, {"charlie", false, false}};
  for (const Case& c : cases) {
    FakeSettingsStore store;
    store.keepsText = c.keepsText;
    MeterSettings s;
    s.device = 3;
    s.deviceName = c.name;
    SaveSettings(store, s);
    std::vector<std::string> expected = {"open write",      "write device=3",    "write xpos=0",
                                         "write ypos=0",    "write topmost=0",   "write dbscale=14",
                                         "close write"};
    if (c.written) expected.insert(expected.end() - 1, "write text devicename=charlie");
    EXPECT_EQ(store.calls, expected) << "'" << c.name << "', keeps text: " << c.keepsText;
    MeterSettings back;
    LoadSettings(store, back);
    // A name that was not written comes back empty, the value it starts with, while the device
    // number is saved and loaded in every case.
    EXPECT_EQ(back.deviceName, c.written ? c.name : "");
    EXPECT_EQ(back.device, 3u);
  }
}

}  // namespace
