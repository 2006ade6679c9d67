// SPDX-License-Identifier: MIT
// libFuzzer target: the settings file as the Linux program reads it. The input's bytes are
// written as $XDG_CONFIG_HOME/Quillon/Swingarm3.conf (a private folder made once at start)
// and loaded through the real store (QSettings and the value parser) and the portable loader.
//
// Rules checked on every input (a broken rule aborts, so libFuzzer reports the input):
//   - dbscale is at most 30;
//   - a file without any '=' holds no value: every field keeps its default;
//   - a plain file (only "[General]", empty lines, name=decimal lines and devicename= lines of
//     plain name characters) loads as a small model of it says: the last line of each name
//     wins, a number outside the 32-bit range is ignored, a dbscale above 30 becomes 14;
//   - what was loaded is saved as exactly the five plain lines and, when a device name was
//     loaded, its quoted line, and all of it loads back unchanged (whatever bytes the name has).
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/settings.h"
#include "app/settings_store_qt.h"
#include "tests/unit/settings_fixtures.h"

namespace {

using fixtures::Loaded;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "settings file fuzz: %s\n", what);
  std::abort();
}

std::string g_home;      // the private folder, removed at exit
std::string g_filePath;  // the settings file the program reads

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void RemoveHome() {
  if (!g_home.empty()) nftw(g_home.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0, "cannot create the settings file");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    Require(n > 0, "cannot write the settings file");
    done += static_cast<size_t>(n);
  }
  Require(close(fd) == 0, "cannot close the settings file");
}

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  Require(file != nullptr, "cannot read the saved settings file");
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// QSettings keeps files it has read in a process-wide cache and reads one again only when its
// size or time stamp changed. The program reads its file once per run; here each input must be
// read afresh, so each gets a time stamp of its own (whole seconds after 2001, never "now").
void StampFresh(const std::string& path) {
  static int64_t stamp_s = 1000000000;
  const struct timespec times[2] = {{static_cast<time_t>(stamp_s), 0},
                                    {static_cast<time_t>(stamp_s), 0}};
  ++stamp_s;
  Require(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "cannot stamp the settings file");
}

// The five values and the device name the file loads as.
struct LoadedFile {
  Loaded values;
  std::string deviceName;
  bool operator==(const LoadedFile& o) const {
    return values == o.values && deviceName == o.deviceName;
  }
};

LoadedFile LoadFile() {
  StampFresh(g_filePath);
  QtSettingsStore store(QString::fromStdString(g_filePath));
  MeterSettings settings;
  LoadSettings(store, settings);
  return {fixtures::SnapshotSettings(settings), settings.deviceName};
}

// --- The model of a plain file ---

// The value of a decimal text, or nothing when it lies outside -2^31 .. 2^32-1.
std::optional<uint32_t> ModelValue(const std::string& digits, bool negative) {
  constexpr uint64_t kLimit = uint64_t{1} << 33;  // beyond both ends of the range
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > kLimit) return std::nullopt;
  }
  if (negative) {
    if (value > (uint64_t{1} << 31)) return std::nullopt;
    return static_cast<uint32_t>((uint64_t{1} << 32) - value);  // two's complement bits
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool IsDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Characters a name may have in a plain file: read as they stand, unquoted.
bool IsPlainDeviceName(const std::string& text) {
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-' || c == ':';
    if (!plain) return false;
  }
  return true;
}

bool IsLowerName(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

void ApplyModelValue(Loaded& model, const std::string& name, uint32_t bits) {
  if (name == "device") model.device = bits;
  else if (name == "xpos") std::memcpy(&model.xpos, &bits, sizeof bits);
  else if (name == "ypos") std::memcpy(&model.ypos, &bits, sizeof bits);
  else if (name == "topmost") model.topmost = bits;
  else if (name == "dbscale") model.dbscale = bits;
}

// What a plain file loads as, or nothing when the file is not plain.
std::optional<LoadedFile> ModelOfPlainFile(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<uint32_t> latest[5];
  std::string deviceName;
  const char* const names[5] = {"device", "xpos", "ypos", "topmost", "dbscale"};
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == "[General]") continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    const std::string name = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (!IsLowerName(name)) return std::nullopt;
    if (name == kDeviceNameValue) {
      if (!IsPlainDeviceName(value)) return std::nullopt;
      deviceName = value;
      continue;
    }
    const bool negative = !value.empty() && value[0] == '-';
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) value.erase(0, 1);
    if (!IsDigits(value)) return std::nullopt;
    for (size_t i = 0; i < 5; ++i) {
      if (name == names[i]) latest[i] = ModelValue(value, negative);
    }
  }
  Loaded model = fixtures::kDefaultSettings;
  for (size_t i = 0; i < 5; ++i) {
    if (latest[i]) ApplyModelValue(model, names[i], *latest[i]);
  }
  if (model.dbscale > kMaxDbScale) model.dbscale = kDefaultDbScale;
  return LoadedFile{model, deviceName};
}

// The file a save of `loaded` must write.
std::string PlainFileOf(const LoadedFile& loaded) {
  const Loaded& values = loaded.values;
  std::string text = "[General]\ndevice=" + std::to_string(values.device) +
                     "\nxpos=" + std::to_string(values.xpos) +
                     "\nypos=" + std::to_string(values.ypos) +
                     "\ntopmost=" + std::to_string(values.topmost) +
                     "\ndbscale=" + std::to_string(values.dbscale) + "\n";
  if (!loaded.deviceName.empty()) {
    text += std::string(kDeviceNameValue) + "=" +
            QuoteSettingText(loaded.deviceName).toStdString() + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Under $TMPDIR, so that the folder an aborted run leaves behind lands where it was asked.
  const char* tmp = getenv("TMPDIR");
  std::string home = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                     "/swingarm-settings-fuzz-XXXXXX";
  Require(mkdtemp(home.data()) != nullptr, "cannot make the private folder");
  g_home = home;
  std::atexit(RemoveHome);
  const std::string config = g_home + "/config";
  Require(mkdir(config.c_str(), 0700) == 0, "cannot make the config folder");
  Require(mkdir((config + "/Quillon").c_str(), 0700) == 0, "cannot make the Quillon folder");
  Require(setenv("XDG_CONFIG_HOME", config.c_str(), 1) == 0, "cannot set XDG_CONFIG_HOME");
  g_filePath = SettingsFilePath().toStdString();
  Require(g_filePath == config + "/Quillon/Swingarm3.conf", "the settings file is elsewhere");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(g_filePath, data, size);
  const LoadedFile loaded = LoadFile();

  Require(loaded.values.dbscale <= kMaxDbScale, "dbscale out of range");
  if (std::memchr(data, '=', size) == nullptr) {
    Require(loaded == LoadedFile{fixtures::kDefaultSettings, ""}, "a value without '=' in the file");
  }
  if (const std::optional<LoadedFile> model = ModelOfPlainFile(data, size)) {
    Require(loaded == *model, "a plain file loaded differently from its model");
  }

  MeterSettings settings;
  fixtures::FillSettings(settings, loaded.values);
  settings.deviceName = loaded.deviceName;
  QtSettingsStore store(QString::fromStdString(g_filePath));
  SaveSettings(store, settings);
  const std::string saved = ReadFile(g_filePath);
  Require(saved == PlainFileOf(loaded), "the saved file is not the five plain lines and the name");
  Require(LoadFile() == loaded, "saved settings load back differently");
  return 0;
}
