#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A settings store in memory: named values of any length, a log of every call, and switches
// that make opening fail.
class FakeSettingsStore final : public SettingsStore {
 public:
  std::map<std::string, std::vector<uint8_t>> values;
  bool canOpenForQuery = true;
  bool canOpenForWrite = true;
  std::vector<std::string> calls;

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
  }
  void CloseWrite() override { calls.push_back("close write"); }
};

struct Loaded {
  uint32_t device;
  int32_t xpos;
  int32_t ypos;
  uint32_t topmost;
  uint32_t dbscale;
};

Loaded LoadFrom(FakeSettingsStore& store) {
  MeterSettings s;
  LoadSettings(store, s);
  return {s.device, s.xpos, s.ypos, s.topmost, s.dbscale.load()};
}

void ExpectLoaded(const Loaded& actual, const Loaded& expected) {
  EXPECT_EQ(actual.device, expected.device);
  EXPECT_EQ(actual.xpos, expected.xpos);
  EXPECT_EQ(actual.ypos, expected.ypos);
  EXPECT_EQ(actual.topmost, expected.topmost);
  EXPECT_EQ(actual.dbscale, expected.dbscale);
}

const std::vector<std::string> kQueriesInOrder = {
    "open query",    "query device",  "query xpos", "query ypos",
    "query topmost", "query dbscale", "close query"};

TEST(MeterSettings, StartsWithTheDefaults) {
  MeterSettings s;
  EXPECT_EQ(s.device, 0u);
  EXPECT_EQ(s.xpos, 0);
  EXPECT_EQ(s.ypos, 0);
  EXPECT_EQ(s.topmost, 0u);
  EXPECT_EQ(s.dbscale.load(), 14u);
}

TEST(LoadSettings, KeepsTheDefaultsWhenTheStoreCannotBeOpened) {
  FakeSettingsStore store;
  store.canOpenForQuery = false;
  store.Set("device", 3);
  store.Set("dbscale", 20);
  ExpectLoaded(LoadFrom(store), {0, 0, 0, 0, 14});
  EXPECT_EQ(store.calls, (std::vector<std::string>{"open query"}));  // nothing to close
}

TEST(LoadSettings, ReadsTheFiveValuesInOrderAndClosesTheStore) {
  FakeSettingsStore store;
  store.Set("device", 2);
  store.Set("xpos", 640);
  store.Set("ypos", 480);
  store.Set("topmost", 1);
  store.Set("dbscale", 20);
  ExpectLoaded(LoadFrom(store), {2, 640, 480, 1, 20});
  EXPECT_EQ(store.calls, kQueriesInOrder);
}

TEST(LoadSettings, KeepsEachMissingValuesDefault) {
  FakeSettingsStore empty;
  ExpectLoaded(LoadFrom(empty), {0, 0, 0, 0, 14});
  EXPECT_EQ(empty.calls, kQueriesInOrder);  // every value is still asked for

  FakeSettingsStore onlyY;
  onlyY.Set("ypos", 300);
  ExpectLoaded(LoadFrom(onlyY), {0, 0, 300, 0, 14});
}

TEST(LoadSettings, TakesEachValuesThirtyTwoBitsUnchanged) {
  FakeSettingsStore store;
  store.Set("device", 5);           // not checked against the devices present
  store.Set("xpos", 0xFFFFFF9Cu);   // -100
  store.Set("ypos", 0x80000000u);   // the most negative position
  store.Set("topmost", 5);          // any non-zero value is on, and stays as it was
  ExpectLoaded(LoadFrom(store), {5, -100, INT32_MIN, 5, 14});
}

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

TEST(LoadSettings, IgnoresAValueLongerThanFourBytesAndReadsTheRest) {
  FakeSettingsStore store;
  store.Set("device", 1);
  store.values["xpos"] = {1, 2, 3, 4, 5};
  store.Set("ypos", 77);
  store.values["topmost"] = std::vector<uint8_t>(64, 0xFF);
  store.Set("dbscale", 3);
  ExpectLoaded(LoadFrom(store), {1, 0, 77, 0, 3});
  EXPECT_EQ(store.calls, kQueriesInOrder);
}

TEST(LoadSettings, FillsAShorterValueFromItsOwnBytesOnly) {
  // The 4-byte buffer starts zeroed for every value: a short value does not mix with the
  // field's default or with the previous value's bytes.
  FakeSettingsStore store;
  store.values["device"] = {0x34, 0x12};
  store.values["xpos"] = {0xFF};
  store.values["dbscale"] = {};
  ExpectLoaded(LoadFrom(store), {0x1234, 0xFF, 0, 0, 0});
}

TEST(SaveSettings, WritesAllFiveValuesInOrder) {
  FakeSettingsStore store;
  MeterSettings s;  // nothing changed: everything is still written
  SaveSettings(store, s);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"open write", "write device=0", "write xpos=0",
                                                   "write ypos=0", "write topmost=0",
                                                   "write dbscale=14", "close write"}));

  FakeSettingsStore other;
  s.device = 5;
  s.xpos = -100;
  s.ypos = INT32_MIN;
  s.topmost = 5;
  s.dbscale = 30;
  SaveSettings(other, s);
  EXPECT_EQ(other.calls,
            (std::vector<std::string>{"open write", "write device=5", "write xpos=4294967196",
                                      "write ypos=2147483648", "write topmost=5",
                                      "write dbscale=30", "close write"}));
}

TEST(SaveSettings, WritesNothingWhenTheStoreCannotBeOpened) {
  FakeSettingsStore store;
  store.canOpenForWrite = false;
  MeterSettings s;
  s.device = 4;
  SaveSettings(store, s);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"open write"}));
}

// A store that keeps what is written, to read it back.
class RoundTripStore final : public SettingsStore {
 public:
  std::map<std::string, uint32_t> values;
  bool OpenForQuery() override { return true; }
  bool QueryValue(const char* name, uint8_t data[4]) override {
    const auto it = values.find(name);
    if (it == values.end()) return false;
    std::memcpy(data, &it->second, 4);
    return true;
  }
  void CloseQuery() override {}
  bool OpenForWrite() override { return true; }
  void WriteValue(const char* name, uint32_t value) override { values[name] = value; }
  void CloseWrite() override {}
};

TEST(SaveSettings, WhatIsSavedLoadsBackUnchanged) {
  const Loaded cases[] = {{0, 0, 0, 0, 14},
                          {7, -1, -32000, 1, 0},
                          {0xFFFFFFFFu, INT32_MIN, INT32_MAX, 5, 30}};
  for (const Loaded& c : cases) {
    RoundTripStore store;
    MeterSettings out;
    out.device = c.device;
    out.xpos = c.xpos;
    out.ypos = c.ypos;
    out.topmost = c.topmost;
    out.dbscale = c.dbscale;
    SaveSettings(store, out);
    MeterSettings in;
    LoadSettings(store, in);
    EXPECT_EQ(in.device, c.device);
    EXPECT_EQ(in.xpos, c.xpos);
    EXPECT_EQ(in.ypos, c.ypos);
    EXPECT_EQ(in.topmost, c.topmost);
    EXPECT_EQ(in.dbscale.load(), c.dbscale);
  }
}

}  // namespace
