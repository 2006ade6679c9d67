// SPDX-License-Identifier: MIT
// The registry store: where the program's settings live, and, under a test key of its own, what
// values of any type and size load as and what a save writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "app/settings_store_win.h"
#include "tests/unit/settings_fixtures.h"

namespace {

// A fresh key under HKEY_CURRENT_USER, deleted with everything in it afterwards.
class TestKey {
 public:
  // The path joins the process id and a running counter, so test programs running at once, and
  // several keys within one test, never share a key. The delete clears what an interrupted run may
  // have left under a process id that Windows has since reused. Nothing is created here: the key
  // first exists after Set or a save, which MissingKeyKeepsTheDefaults depends on.
  TestKey()
      : path_("Software\\SwingarmUnitTests\\" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(counter_++)) {
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
  }
  // Deletes subkeys too, which SaveCreatesTheKeyPath needs because its store writes two levels
  // further down.
  ~TestKey() { RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str()); }

  const char* Path() const { return path_.c_str(); }

  // Creates the key on the first call and opens the same one on later calls. Type and bytes go in
  // exactly as given, so a test can store a size that a settings value would not normally have. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void Set(const char* name, DWORD type, const std::vector<uint8_t>& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void SetDword(const char* name, uint32_t value) { Set(name, REG_DWORD, Bytes(value)); }

  // Type and data of a stored value; false when it is missing.
  bool Get(const char* name, DWORD* type, std::vector<uint8_t>* data) const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    // The size goes in as the buffer's capacity and comes back as the stored length. A value over
    // 64 bytes fails with ERROR_MORE_DATA and so gives false.
    DWORD size = 64;
    data->assign(size, 0);
    const LONG status = RegQueryValueExA(key, name, nullptr, type, data->data(), &size);
    RegCloseKey(key);
    // Trims the buffer to the stored length, so that comparing with Bytes() checks the length as
    // well as the contents.
    data->resize(size);
    return status == ERROR_SUCCESS;
  }

  // Lowest byte first, as a REG_DWORD lies in the registry: 700 is 0x2BC and becomes BC 02 00 00.
  static std::vector<uint8_t> Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }

 private:
  static int counter_;
  std::string path_;
};
int TestKey::counter_ = 0;

void ExpectDefaults(const MeterSettings& s) {
  EXPECT_EQ(fixtures::SnapshotSettings(s), fixtures::kDefaultSettings);
}

// The TestKey only reserves a path here; no value is set, so the store finds no key to open.
TEST(RegistrySettingsStoreTest, MissingKeyKeepsTheDefaults) {
  TestKey key;
  RegistrySettingsStore store(HKEY_CURRENT_USER, key.Path());
  MeterSettings s;
  LoadSettings(store, s);
  ExpectDefaults(s);
}

// Every value of a key, by name: type and data; nullopt when the key does not exist.
using KeyValues = std::map<std::string, std::pair<DWORD, std::vector<uint8_t>>>;
// An absent key (nullopt) and a key without values (an empty map) are kept apart, because
// ProgramKeyGuard deletes the key afterwards only in the first case.
std::optional<KeyValues> ReadKeyValues(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  KeyValues values;
  // There is no count to go by: the index rises until the enumeration reports failure, normally
  // because the values have run out.
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Both sizes are set again on every pass, since each call overwrites them with the lengths of
    // the value it just returned.
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    std::vector<uint8_t> data(1024);
    DWORD dataSize = static_cast<DWORD>(data.size());
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data.data(), &dataSize) !=
        ERROR_SUCCESS) {
      break;
    }
    data.resize(dataSize);
    values[name] = {type, data};
  }
  RegCloseKey(key);
  return values;
}

bool KeyExists(HKEY root, const char* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Where the program keeps its settings, spelt out here rather than taken from the store.
constexpr char kProgramKey[] = "Software\\Quillon\\Swingarm3";
// Must stay the direct parent of kProgramKey: the guard removes the two one after the other, child
// first.
constexpr char kVendorKey[] = "Software\\Quillon";
// ProgramKeyGuard restores these names and no others, so a setting that the store starts to save
// needs its name added here.
const char* const kSettingNames[] = {"device", "xpos", "ypos", "topmost", "dbscale"};

// The program's own key under `root` is used as it is and put back afterwards: the five values
// as they were (or gone), and the key and its parent removed when this made them.
class ProgramKeyGuard {
 public:
  // The snapshot is taken on construction, so the guard has to exist before anything writes to the
  // key.
  explicit ProgramKeyGuard(HKEY root)
      : root_(root),
        vendorExisted_(KeyExists(root, kVendorKey)),
        before_(ReadKeyValues(root, kProgramKey)) {}
  ~ProgramKeyGuard() { Restore(); }

 private:
  // Opens the key without creating it: if it is not there, or may not be written, there are no
  // values to put back.
  void Restore() const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root_, kProgramKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      for (const char* name : kSettingNames) RestoreValue(key, name);
      RegCloseKey(key);
    }
    // The child goes before the parent because RegDeleteKeyA refuses a key that still has subkeys.
    // For the same reason a vendor key that has gained some other subkey stays.
    if (!before_) RegDeleteKeyA(root_, kProgramKey);
    if (!vendorExisted_) RegDeleteKeyA(root_, kVendorKey);
  }
  void RestoreValue(HKEY key, const char* name) const {
    if (before_) {
      const auto it = before_->find(name);
      if (it != before_->end()) {
        const std::vector<uint8_t>& data = it->second.second;
        // The old type is written back with the old bytes, since the save may have turned the
        // value into a REG_DWORD.
        EXPECT_EQ(RegSetValueExA(key, name, 0, it->second.first, data.data(),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        return;
      }
    }
    // The value was not there before, so it must not be there now. Not finding it is fine too:
    // perhaps nothing ever wrote it, as is expected in the machine-wide hive.
    const LONG status = RegDeleteValueA(key, name);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << name;
  }

  HKEY root_;
  bool vendorExisted_;
  std::optional<KeyValues> before_;
};

// Writes to the program's real key, so call it only while a ProgramKeyGuard for HKEY_CURRENT_USER
// is alive.
void SetProgramValue(const char* name, uint32_t value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kProgramKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::vector<uint8_t> data = TestKey::Bytes(value);
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The store the program makes with no arguments saves to and loads from the current user's
// Software\Quillon\Swingarm3, and leaves the machine-wide hive alone.
TEST(RegistrySettingsStoreTest, TheProgramsKeyIsPerUser) {
  // Declared first and so destroyed last: the values are put back after the store is gone, and
  // also when an ASSERT leaves the test early.
  ProgramKeyGuard user(HKEY_CURRENT_USER);
  ProgramKeyGuard machine(HKEY_LOCAL_MACHINE);  // should the store write there after all
  // Compared before and after rather than expected to be absent, because this machine may already
  // have such a key.
  const std::optional<KeyValues> machineBefore = ReadKeyValues(HKEY_LOCAL_MACHINE, kProgramKey);
  RegistrySettingsStore store;

  MeterSettings saved;
  saved.device = 3;
  saved.xpos = -40;
  saved.ypos = 700;
  saved.topmost = 1;
  saved.dbscale.store(9);
  SaveSettings(store, saved);
  const std::optional<KeyValues> written = ReadKeyValues(HKEY_CURRENT_USER, kProgramKey);
  ASSERT_TRUE(written.has_value()) << "nothing under HKEY_CURRENT_USER";
  // Positions are stored as their 32 bits: -40 is 2^32 - 40, which is 0xFFFFFFD8.
  const KeyValues expected = {{"device", {REG_DWORD, TestKey::Bytes(3)}},
                              {"xpos", {REG_DWORD, TestKey::Bytes(0xFFFFFFD8u)}},
                              {"ypos", {REG_DWORD, TestKey::Bytes(700)}},
                              {"topmost", {REG_DWORD, TestKey::Bytes(1)}},
                              {"dbscale", {REG_DWORD, TestKey::Bytes(9)}}};
  // Looks up the five names instead of comparing whole maps, so other values already in the key do
  // no harm.
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    const auto it = written->find(name);
    ASSERT_NE(it, written->end());
    EXPECT_EQ(it->second, value);
  }
  EXPECT_EQ(ReadKeyValues(HKEY_LOCAL_MACHINE, kProgramKey), machineBefore)
      << "the save wrote to HKEY_LOCAL_MACHINE";

  // Values set there from outside are what the store loads.
  SetProgramValue("device", 6);
  SetProgramValue("ypos", 12);
  SetProgramValue("dbscale", 25);
  MeterSettings loaded;
  LoadSettings(store, loaded);
  EXPECT_EQ(loaded.device, 6u);
  EXPECT_EQ(loaded.xpos, -40);
  EXPECT_EQ(loaded.ypos, 12);
  EXPECT_EQ(loaded.topmost, 1u);
  EXPECT_EQ(loaded.dbscale.load(), 25u);
}

// One value preset in the key (the others absent), and what the five fields load as.
TEST(RegistrySettingsStoreTest, LoadsFourByteValuesOfAnyType) {
  struct Case {
    const char* what;
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;
    uint32_t device;
    int32_t xpos;
    int32_t ypos;
    uint32_t topmost;
    uint32_t dbscale;
  };
  // The length decides, not the type. Four bytes are taken lowest first, so 10 20 30 40 loads as
  // 0x40302010, and two bytes 34 12 load as 0x1234 with the upper half zero. Eight bytes are
  // ignored, even a qword of 20 that would fit, and the field keeps its default. A dbscale above
  // 30 loads as 14.
  const std::vector<Case> cases = {
      {"dbscale 30", "dbscale", REG_DWORD, TestKey::Bytes(30), 0, 0, 0, 0, 30},
      {"dbscale 0", "dbscale", REG_DWORD, TestKey::Bytes(0), 0, 0, 0, 0, 0},
      {"dbscale 31", "dbscale", REG_DWORD, TestKey::Bytes(31), 0, 0, 0, 0, 14},
      {"dbscale all ones", "dbscale", REG_DWORD, TestKey::Bytes(0xFFFFFFFFu), 0, 0, 0, 0, 14},
      {"negative x", "xpos", REG_DWORD, TestKey::Bytes(0xFFFFFF38u), 0, -200, 0, 0, 14},
      {"topmost 5", "topmost", REG_DWORD, TestKey::Bytes(5), 0, 0, 0, 5, 14},
      {"device 5", "device", REG_DWORD, TestKey::Bytes(5), 5, 0, 0, 0, 14},
      {"binary of 4 bytes", "ypos", REG_BINARY, {0x10, 0x20, 0x30, 0x40}, 0, 0, 0x40302010, 0,
       14},
      {"binary of 8 bytes", "device", REG_BINARY, {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 14},
      {"qword", "dbscale", REG_QWORD, {20, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 14},
      {"binary of 2 bytes", "device", REG_BINARY, {0x34, 0x12}, 0x1234, 0, 0, 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new key for each case, so that the value of the case before is not still there.
    TestKey key;
    key.Set(c.name, c.type, c.data);
    RegistrySettingsStore store(HKEY_CURRENT_USER, key.Path());
    MeterSettings s;
    LoadSettings(store, s);
    EXPECT_EQ(s.device, c.device);
    EXPECT_EQ(s.xpos, c.xpos);
    EXPECT_EQ(s.ypos, c.ypos);
    EXPECT_EQ(s.topmost, c.topmost);
    EXPECT_EQ(s.dbscale.load(), c.dbscale);
  }
}

TEST(RegistrySettingsStoreTest, AnOversizedValueDoesNotStopTheOthers) {
  TestKey key;
  // The two oversized values belong to the fields read first, so the three after them show that
  // loading goes on. Cut to four bytes they would load as 7 and 0x04030201; the zeros expected
  // below show that no part of them is used.
  key.Set("device", REG_QWORD, {7, 0, 0, 0, 0, 0, 0, 0});
  key.Set("xpos", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});
  key.SetDword("ypos", 300);
  key.SetDword("topmost", 1);
  key.SetDword("dbscale", 20);
  RegistrySettingsStore store(HKEY_CURRENT_USER, key.Path());
  MeterSettings s;
  LoadSettings(store, s);
  EXPECT_EQ(s.device, 0u);
  EXPECT_EQ(s.xpos, 0);
  EXPECT_EQ(s.ypos, 300);
  EXPECT_EQ(s.topmost, 1u);
  EXPECT_EQ(s.dbscale.load(), 20u);
}

TEST(RegistrySettingsStoreTest, SaveWritesAllFiveAsDwords) {
  TestKey key;
  key.Set("device", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});  // replaced, type and all
  RegistrySettingsStore store(HKEY_CURRENT_USER, key.Path());
  MeterSettings s;
  s.device = 5;
  s.xpos = -1;
  s.ypos = 1024;
  s.topmost = 1;
  s.dbscale.store(30);
  SaveSettings(store, s);

  struct Expected {
    const char* name;
    uint32_t bits;
  };
  // The bits expected in the registry, not the field values: xpos -1 is stored as 0xFFFFFFFF.
  const Expected expected[] = {{"device", 5},  {"xpos", 0xFFFFFFFFu}, {"ypos", 1024},
                               {"topmost", 1}, {"dbscale", 30}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(key.Get(e.name, &type, &data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(data, TestKey::Bytes(e.bits));
  }

  // And it loads back as it was.
  MeterSettings back;
  LoadSettings(store, back);
  EXPECT_EQ(back.device, 5u);
  EXPECT_EQ(back.xpos, -1);
  EXPECT_EQ(back.ypos, 1024);
  EXPECT_EQ(back.topmost, 1u);
  EXPECT_EQ(back.dbscale.load(), 30u);
}

TEST(RegistrySettingsStoreTest, SaveCreatesTheKeyPath) {
  TestKey key;
  // Neither the test key nor the two levels below it exist yet, so the save has to create the
  // whole path.
  const std::string nested = std::string(key.Path()) + "\\Quillon\\Swingarm3";
  RegistrySettingsStore store(HKEY_CURRENT_USER, nested.c_str());
  MeterSettings s;
  SaveSettings(store, s);
  MeterSettings back;
  // Set to something other than the default, so that the 14 expected below can only have come from
  // the saved value.
  back.dbscale.store(3);
  LoadSettings(store, back);
  ExpectDefaults(back);
}

}  // namespace
