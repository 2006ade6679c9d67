// SPDX-License-Identifier: MIT
// libFuzzer target: LoadSettings over a store holding arbitrary named values of arbitrary
// sizes and bytes. Checks the load against a plain model of it, and that what is then saved
// loads back unchanged.
//
// Input: one flag byte (bit 0: the store cannot be opened; bit 1: it keeps text, as the Linux
// file does), then records of
//   name length (1 byte), name bytes, data length (1 byte), data bytes.
// A name length with the top bit set stands for one of the five real names or the device
// name (low bits mod 6), so that the interesting names are found quickly; the device name's
// data is its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings.h"
#include "tests/unit/settings_fixtures.h"

namespace {

const char* const kNames[] = {"device", "xpos", "ypos", "topmost", "dbscale", kDeviceNameValue};
constexpr size_t kNameCount = 5;  // the numbers; the text comes after them

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "settings fuzz: %s\n", what);
  std::abort();
}

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::vector<uint8_t> Bytes(size_t count) {
    const size_t n = count < size_ - pos_ ? count : size_ - pos_;
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Values by name; a value longer than 4 bytes cannot be read into the 4-byte buffer.
using fixtures::FakeSettingsStore;

// What a field must hold after the load: the value's bytes, zero-extended, when there is a
// readable value; otherwise the default.
uint32_t Expected(const FakeSettingsStore& store, const char* name, uint32_t fallback) {
  if (!store.canOpenForQuery) return fallback;
  const auto it = store.values.find(name);
  if (it == store.values.end() || it->second.size() > 4) return fallback;
  uint32_t value = 0;
  for (size_t i = 0; i < it->second.size(); ++i) value |= uint32_t{it->second[i]} << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  FakeSettingsStore store;
  const uint8_t flags = in.Byte();
  store.canOpenForQuery = (flags & 1) == 0;
  store.keepsText = (flags & 2) != 0;
  while (!in.Empty()) {
    const uint8_t nameLength = in.Byte();
    std::string name;
    if (nameLength & 0x80) {
      name = kNames[(nameLength & 0x7F) % (kNameCount + 1)];
    } else {
      const std::vector<uint8_t> bytes = in.Bytes(nameLength);
      name.assign(bytes.begin(), bytes.end());
    }
    const std::vector<uint8_t> bytes = in.Bytes(in.Byte());
    if (name == kDeviceNameValue) {
      store.texts[name].assign(bytes.begin(), bytes.end());
    } else {
      store.values[name] = bytes;
    }
  }
  // What the device name must load as: the stored text where the store keeps text.
  const auto text = store.texts.find(kDeviceNameValue);
  const std::string expectedName =
      store.canOpenForQuery && store.keepsText && text != store.texts.end() ? text->second : "";

  MeterSettings loaded;
  LoadSettings(store, loaded);

  if (!store.canOpenForQuery) {
    Require(store.calls == std::vector<std::string>{"open query"},
            "queried a store that did not open");
  } else {
    std::vector<std::string> order = {"open query",    "query device",  "query xpos",
                                      "query ypos",    "query topmost", "query dbscale"};
    if (store.keepsText) order.push_back("query text devicename");
    order.push_back("close query");
    Require(store.calls == order, "wrong query order");
  }
  Require(store.queryBuffersZeroed, "query buffer not zeroed");
  Require(loaded.device == Expected(store, "device", 0), "device");
  Require(static_cast<uint32_t>(loaded.xpos) == Expected(store, "xpos", 0), "xpos");
  Require(static_cast<uint32_t>(loaded.ypos) == Expected(store, "ypos", 0), "ypos");
  Require(loaded.topmost == Expected(store, "topmost", 0), "topmost");
  const uint32_t dbscale = Expected(store, "dbscale", kDefaultDbScale);
  Require(loaded.dbscale.load() == (dbscale > kMaxDbScale ? kDefaultDbScale : dbscale), "dbscale");
  Require(loaded.dbscale.load() <= kMaxDbScale, "dbscale out of range");
  Require(loaded.deviceName == expectedName, "device name");

  // Save what was loaded, load it again: nothing changes.
  FakeSettingsStore saved;
  saved.keepsText = store.keepsText;
  SaveSettings(saved, loaded);
  Require(saved.values.size() == kNameCount, "not all five values saved");
  Require(saved.texts.size() == (expectedName.empty() ? 0u : 1u), "device name saved wrongly");
  MeterSettings back;
  LoadSettings(saved, back);
  Require(fixtures::SnapshotSettings(back) == fixtures::SnapshotSettings(loaded),
          "saved settings load back differently");
  Require(back.deviceName == loaded.deviceName, "the saved device name loads back differently");
  return 0;
}
