// SPDX-License-Identifier: MIT
#include "app/settings_store_qt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <climits>
#include <string>
#include <vector>

#include "tests/unit/diagnostic_lines.h"
#include "tests/unit/settings_fixtures.h"

namespace {

using fixtures::Loaded;

// The expectations below spell its dbscale out as 14, so a new default has to be changed in those
// rows too.
constexpr Loaded kDefaults = fixtures::kDefaultSettings;

// A settings file in a fresh directory of its own.
class SettingsFile : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on with
  // an unusable path.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Names the file without creating it or its folder, so a test can start from a place where
  // neither exists.
  QString Path() const { return dir_.path() + QStringLiteral("/Quillon/Swingarm3.conf"); }

  // QFile::open creates no directories, so the folder is made first. Truncate keeps the tail of
  // longer earlier contents from surviving. The ASSERT macros need a void function, and a failing
  // one leaves this helper, not the calling test.
  void Write(const std::string& contents) {
    ASSERT_TRUE(QDir().mkpath(dir_.path() + QStringLiteral("/Quillon")));
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The size is passed explicitly because contents may hold NUL bytes, as the binary case does.
    ASSERT_EQ(file.write(contents.data(), static_cast<qint64>(contents.size())),
              static_cast<qint64>(contents.size()));
  }

  // An unreadable file gives a marker instead of a failure, so a comparison with expected contents
  // fails and prints it.
  std::string Read() const {
    QFile file(Path());
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll().toStdString();
  }

  // Opens a new store on each call, so the values have to come from the file and not from an
  // object that did the saving.
  Loaded Load() {
    QtSettingsStore store(Path());
    return fixtures::LoadFrom(store);
  }

  void Save(uint32_t device, int32_t xpos, int32_t ypos, uint32_t topmost, uint32_t dbscale) {
    MeterSettings settings;
    fixtures::FillSettings(settings, {device, xpos, ypos, topmost, dbscale});
    QtSettingsStore store(Path());
    SaveSettings(store, settings);
  }

  // Googletest builds a new fixture object for each test, so tests share no files; the destructor
  // removes the directory with its contents.
  QTemporaryDir dir_;
};

TEST_F(SettingsFile, FirstRunWithoutAFileKeepsTheDefaults) {
  EXPECT_EQ(Load(), kDefaults);
  EXPECT_FALSE(QFile::exists(Path())) << "loading must not create the file";
}

// The contents are a std::string because one case starts with a NUL byte, where a plain C string
// would end.
struct FileCase {
  const char* what;
  std::string contents;
  Loaded expected;
};

// Failure messages and test names show the case's description, not its bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.what; }

// Googletest accepts only letters, digits and underscores in these names. Other characters become
// an underscore, with runs merged and leading ones dropped; the index keeps names unique. "dbscale
// -1 loads as 14" at index 9 gives "dbscale_1_loads_as_14_9".
std::string NameOfCase(const testing::TestParamInfo<FileCase>& info) {
  std::string name;
  for (const char* p = info.param.what; *p != '\0'; ++p) {
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // signed char can hold.
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    else if (!name.empty() && name.back() != '_') name += '_';
  }
  return name + "_" + std::to_string(info.index);
}

// SettingsFile already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SettingsFileContents : public SettingsFile,
                             public testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileContents, LoadsWhatTheFileHolds) {
  Write(GetParam().contents);
  EXPECT_EQ(Load(), GetParam().expected) << GetParam().what;
}

// A value that is refused leaves its own field at the default while the other fields still load.
// Numbers are kept as 32 bits, whichever sign they were written with: xpos=4294967286 is 2^32 - 10
// and loads as -10, and device=-1 loads as UINT32_MAX. A dbscale above 30 falls back to 14,
// whereas topmost is not limited to 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileContents,
    testing::Values(
        FileCase{"all five", "[General]\ndevice=2\nxpos=120\nypos=340\ntopmost=1\ndbscale=20\n",
                 {2, 120, 340, 1, 20}},
        FileCase{"empty file", "", kDefaults},
        FileCase{"negative positions", "[General]\nxpos=-10\nypos=-2147483648\n",
                 {0, -10, INT32_MIN, 0, 14}},
        FileCase{"positions stored as their unsigned 32 bits",
                 "[General]\nxpos=4294967286\nypos=2147483648\n", {0, -10, INT32_MIN, 0, 14}},
        FileCase{"largest unsigned value", "[General]\ndevice=4294967295\ntopmost=4294967295\n",
                 {UINT32_MAX, 0, 0, UINT32_MAX, 14}},
        FileCase{"negative unsigned fields keep their 32 bits", "[General]\ndevice=-1\n",
                 {UINT32_MAX, 0, 0, 0, 14}},
        FileCase{"too large for 32 bits is ignored, later values still read",
                 "[General]\ndevice=4294967296\nxpos=5\nypos=-2147483649\ntopmost=1\n",
                 {0, 5, 0, 1, 14}},
        FileCase{"dbscale 31 loads as 14", "[General]\ndbscale=31\n", kDefaults},
        FileCase{"dbscale 4294967295 loads as 14", "[General]\ndbscale=4294967295\n", kDefaults},
        FileCase{"dbscale -1 loads as 14", "[General]\ndbscale=-1\n", kDefaults},
        FileCase{"dbscale 30 and 0 are kept", "[General]\ndbscale=30\n", {0, 0, 0, 0, 30}},
        FileCase{"dbscale 0", "[General]\ndbscale=0\n", {0, 0, 0, 0, 0}},
        FileCase{"topmost 5 is kept", "[General]\ntopmost=5\n", {0, 0, 0, 5, 14}},
        FileCase{"missing xpos with a stored ypos", "[General]\nypos=77\n", {0, 0, 77, 0, 14}},
        FileCase{"words, fractions, hex and empty values are ignored",
                 "[General]\ndevice=two\nxpos=1.5\nypos=0x10\ntopmost=\ndbscale=20\n",
                 {0, 0, 0, 0, 20}},
        FileCase{"a list is not a number", "[General]\ndevice=1, 2\nxpos=3\n", {0, 3, 0, 0, 14}},
        FileCase{"typed values are not numbers of 4 bytes",
                 "[General]\ndevice=@ByteArray(12345678)\nxpos=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n",
                 kDefaults},
        FileCase{"values of another group are not ours", "[Other]\ndevice=3\n", kDefaults},
        FileCase{"spaces around a number", "[General]\ndevice = 3 \n", {3, 0, 0, 0, 14}},
        FileCase{"a byte-order mark", "\xef\xbb\xbf[General]\ndevice=2\n", {2, 0, 0, 0, 14}},
        FileCase{"a broken group line does not hide the values",
                 "[General\ndevice=1\nxpos=4\n[", {1, 4, 0, 0, 14}},
        FileCase{"binary junk", std::string("\x00\xff\xfe[\x01=\x02\n\x7f\x80garbage", 18),
                 kDefaults}),
    NameOfCase);

// The accepted range joins the signed and unsigned ones, from -2^31 to 2^32 - 1, and a negative
// number arrives as its two's complement bits. The rows sit on both sides of each limit.
TEST_F(SettingsFile, ParsesExactlyTheThirtyTwoBitRange) {
  struct Case {
    const char* text;
    bool accepted;
    uint32_t bits;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"-2147483648", true, 0x80000000u},
      {"-2147483649", false, 0},
      {"4294967295", true, 0xFFFFFFFFu},
      {"4294967296", false, 0},
      {"99999999999999999999999", false, 0},
      {"+7", true, 7},
      {"", false, 0},
      {"7a", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects this start value, so a parse that reports success without storing a result is
    // caught. After a refusal the content of bits is not checked.
    uint32_t bits = 0xDEADBEEF;
    EXPECT_EQ(ParseSettingValue(QString::fromLatin1(c.text), &bits), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
}

TEST_F(SettingsFile, SaveWritesAllFiveValuesReadablyAndTheyLoadBack) {
  Save(3, -25, 1080, 1, 30);
  const std::string text = Read();
  // The newline at the end of each piece keeps a longer number, such as device=30, from passing as
  // device=3. The order of the lines is not checked here.
  for (const char* line : {"device=3\n", "xpos=-25\n", "ypos=1080\n", "topmost=1\n",
                           "dbscale=30\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing in:\n" << text;
  }
  EXPECT_EQ(Load(), (Loaded{3, -25, 1080, 1, 30}));
}

// The four 32-bit fields sit at the ends of their ranges. The dbscale of 0 shows that a stored
// zero is told apart from a missing value, which would load as 14.
TEST_F(SettingsFile, ExtremeValuesSurviveARoundTrip) {
  Save(UINT32_MAX, INT32_MIN, INT32_MAX, UINT32_MAX, 0);
  EXPECT_EQ(Load(), (Loaded{UINT32_MAX, INT32_MIN, INT32_MAX, UINT32_MAX, 0}));
}

TEST_F(SettingsFile, SavingCreatesTheDirectoryAndReplacesDamagedValues) {
  for (const char* damaged : {"[General]\ndevice=junk\ndbscale=99\n", "[General\ndevice=1\n[",
                              "\x01\x02\xff garbage [[[ ==="}) {
    Write(damaged);
    Save(1, 2, 3, 0, 14);
    EXPECT_EQ(Load(), (Loaded{1, 2, 3, 0, 14})) << damaged;
    // Reading the result with plain QSettings checks that no damaged remains are left that Qt
    // reports as a format error; Load alone could pass by tolerating them.
    QSettings reread(Path(), QSettings::IniFormat);
    EXPECT_EQ(reread.status(), QSettings::NoError) << damaged << " became:\n" << Read();
  }

  // None of the folders a, b and Quillon exists yet, so the save has to create the whole chain.
  QTemporaryDir fresh;
  const QString path = fresh.path() + QStringLiteral("/a/b/Quillon/Swingarm3.conf");
  MeterSettings settings;
  QtSettingsStore store(path);
  SaveSettings(store, settings);
  EXPECT_TRUE(QFile::exists(path));
}

// The old file is never rewritten in place: the new contents go to a new file that is renamed
// over it, so a reader (or a crash) sees either the old file or the new one, never a mix.
TEST_F(SettingsFile, SavingReplacesTheFileByRenameNotInPlace) {
  Write("[General]\ndevice=1\n");
  const QByteArray path = Path().toLocal8Bit();
  const QByteArray oldName = (dir_.path() + QStringLiteral("/old-file")).toLocal8Bit();
  // The hard link keeps the old inode alive under a second name. Its number therefore cannot be
  // reused for the new file, which would defeat the comparison below, and the old bytes stay
  // readable. A rewrite in place would show through both names.
  ASSERT_EQ(link(path.constData(), oldName.constData()), 0);
  // The word struct is required, since stat is also the name of the function called below.
  struct stat before {};
  ASSERT_EQ(stat(path.constData(), &before), 0);

  Save(2, 0, 0, 0, 14);

  struct stat after {};
  ASSERT_EQ(stat(path.constData(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file was rewritten in place";
  QFile old(QString::fromLocal8Bit(oldName));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll().toStdString(), "[General]\ndevice=1\n");
  EXPECT_EQ(Load().device, 2u);
  // Hidden files are listed too, because a temporary file may have a name that starts with a dot.
  const QStringList leftovers =
      QDir(dir_.path() + QStringLiteral("/Quillon")).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(leftovers, QStringList{QStringLiteral("Swingarm3.conf")}) << "temporary files left";
}

// The save cannot succeed here; what counts is that it does not remove or replace the directory to
// make room. The message it gives is checked in the next test.
TEST_F(SettingsFile, ADirectoryWhereTheFileShouldBeIsLeftAlone) {
  ASSERT_TRUE(QDir().mkpath(Path()));
  EXPECT_EQ(Load(), kDefaults);
  Save(4, 4, 4, 4, 4);
  EXPECT_TRUE(QFileInfo(Path()).isDir());
}

// A save that cannot be written says so once on stderr, with the path and the system's
// reason; a save that works says nothing.
TEST_F(SettingsFile, AnUnwritableFileIsReportedOnceWithItsPathAndReason) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. It runs before the
    // diagnostics are collected and before the store is made.
    void (*prepare)(const QString& path);
    const char* reason;  // nullptr: nothing is reported
  };
  // The reasons are the system's untranslated texts for EISDIR and ENOTDIR, so they depend on the
  // message language the test runs under.
  const Case cases[] = {
      {"a writable place", [](const QString&) {}, nullptr},
      {"a directory where the file should be",
       [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, "Is a directory"},
      {"a file where its folder should be",
       [](const QString& path) {
         // Opening for writing creates a regular file named Quillon, so a path that goes through
         // it fails with ENOTDIR.
         QFile blocker(QFileInfo(path).absolutePath());
         ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
       },
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/Quillon/Swingarm3.conf");
    c.prepare(path);
    fixtures::DiagnosticLines diagnostics;
    MeterSettings settings;
    QtSettingsStore store(path);
    SaveSettings(store, settings);
    if (c.reason == nullptr) {
      EXPECT_TRUE(QFile::exists(path));
      EXPECT_EQ(diagnostics.Lines(), std::vector<std::string>{});
    } else {
      // Comparing the whole list also fails on a repeated line: five values are saved, but one
      // failed save may be reported just once.
      EXPECT_EQ(diagnostics.Lines(),
                std::vector<std::string>{"swingarm: cannot write the settings file " +
                                         path.toStdString() + ": " + c.reason});
    }
  }
}

// The chosen source's name beside the five numbers.
class DeviceNameFile : public SettingsFile {
 protected:
  // Fills the caller's MeterSettings, because the Loaded snapshot carries the five numbers but not
  // deviceName.
  void LoadAll(MeterSettings& settings) {
    QtSettingsStore store(Path());
    LoadSettings(store, settings);
  }
  void SaveName(uint32_t device, const std::string& name) {
    MeterSettings settings;
    settings.device = device;
    settings.deviceName = name;
    QtSettingsStore store(Path());
    SaveSettings(store, settings);
  }
};

TEST_F(DeviceNameFile, AnyNameComesBackAsItWasWithTheNumbers) {
  // Some literals are split after a hex escape because the compiler would otherwise take following
  // hex digits into it: "\x1f" "F0" is one control byte and two letters.
  const std::string names[] = {
      "alsa_input.pci-0000_00_1f.3.analog-stereo",
      "bluez_source.00:11:22:33:44:55.a2dp_source",
      "a, list; of = things # here",  // what INI reads as lists, comments and assignments
      "  spaces at both ends  ",
      "quote \" and back\\slash\\",
      "@Variant(\0\0\0\x2)",  // what QSettings reads as a typed value
      "@",
      "K\xc3\xbc" "che \xe2\x80\x93 Mikrofon",
      "tab\tnew\nline\r\x01\x7f",
      "\x01" "abc\x1f" "F0",  // hex digits right after an escaped byte
      "\n\xef\xbb\xbf" "bsc",  // a byte order mark, which QSettings drops from plain text
      "\xef\xbb\xbf",
      "[General]\ndevice=9",
  };
  for (const std::string& name : names) {
    SaveName(5, name);
    MeterSettings loaded;
    LoadAll(loaded);
    EXPECT_EQ(loaded.deviceName, name) << "the file:\n" << Read();
    // The numbers are checked as well, since badly escaped text could spill into them: the last
    // name contains a line device=9, yet device must still load as 5.
    EXPECT_EQ(fixtures::SnapshotSettings(loaded), (Loaded{5, 0, 0, 0, 14})) << Read();
  }
}

// Compares the whole file, so the order of the keys, and the quotes even around a plain word, are
// part of what is fixed here.
TEST_F(DeviceNameFile, IsWrittenAfterTheFiveAndOnlyWhenThereIsOne) {
  SaveName(3, "charlie");
  EXPECT_EQ(Read(), "[General]\ndevice=3\nxpos=0\nypos=0\ntopmost=0\ndbscale=14\n"
                    "devicename=\"charlie\"\n");
  // Saves over the file that still names charlie: an empty name must remove the old line, or a
  // stale name would be loaded with device 0.
  SaveName(0, "");
  EXPECT_EQ(Read(), "[General]\ndevice=0\nxpos=0\nypos=0\ntopmost=0\ndbscale=14\n");
}

TEST_F(DeviceNameFile, LoadsWhatTheFileHolds) {
  struct Case {
    const char* what;
    const char* contents;
    const char* name;
  };
  const Case cases[] = {
      {"a file from before names were kept", "[General]\ndevice=3\n", ""},
      {"written by hand, unquoted", "[General]\ndevice=3\ndevicename=charlie\n", "charlie"},
      {"quoted", "[General]\ndevice=3\ndevicename=\"a, b\"\n", "a, b"},
      {"a list is not a name", "[General]\ndevice=3\ndevicename=a, b\n", ""},
      {"a typed value is not a name", "[General]\ndevice=3\ndevicename=@ByteArray(x)\n", ""},
      {"of another group", "[Other]\ndevicename=charlie\n", ""},
  };
  for (const Case& c : cases) {
    Write(c.contents);
    MeterSettings loaded;
    LoadAll(loaded);
    EXPECT_EQ(loaded.deviceName, c.name) << c.what;
    // The expected device is derived from the contents, so the rows with a refused name also show
    // that the number beside it still loads. The row of another group has no device and expects 0.
    EXPECT_EQ(loaded.device, std::string(c.contents).find("device=3") != std::string::npos ? 3u : 0u)
        << c.what;
  }
}


// What the injected write, fsync and close do: write takes at most `chunk` bytes a call, is
// interrupted once first when asked, and fails with `writeError` once `failAfterBytes` are
// written; fsync and close fail with their error when it is not 0.
struct DiskFaults {
  // SIZE_MAX means no limit, so a default DiskFaults lets the calls through unchanged.
  size_t chunk = SIZE_MAX;
  bool interruptFirst = false;
  // Has an effect only while writeError is not 0.
  size_t failAfterBytes = SIZE_MAX;
  int writeError = 0;
  int fsyncError = 0;
  int closeError = 0;
};

// The injected functions receive nothing but the arguments of the system calls, so their faults
// and progress are kept in globals. These outlive a test and have to be reset before the next one.
DiskFaults g_faults;
size_t g_bytesWritten = 0;
bool g_interrupted = false;

// With chunk 7, interruptFirst, failAfterBytes 20 and ENOSPC, and enough data offered, the calls
// give EINTR, then 7, 7 and 6 bytes, then ENOSPC. The interruption is checked first and counts no
// bytes.
ssize_t FaultyWrite(int fd, const void* data, size_t size) {
  if (g_faults.interruptFirst && !g_interrupted) {
    g_interrupted = true;
    errno = EINTR;
    return -1;
  }
  if (g_faults.writeError != 0 && g_bytesWritten >= g_faults.failAfterBytes) {
    errno = g_faults.writeError;
    return -1;
  }
  size_t take = std::min(size, g_faults.chunk);
  // The check above has returned once the limit is reached, so this subtraction cannot wrap below
  // zero. It shortens the last write to end exactly at the limit.
  if (g_faults.writeError != 0) take = std::min(take, g_faults.failAfterBytes - g_bytesWritten);
  const ssize_t written = write(fd, data, take);
  // Counts what the real write took; a -1 converted to size_t would ruin the total.
  if (written > 0) g_bytesWritten += static_cast<size_t>(written);
  return written;
}

int FaultyFsync(int fd) {
  if (g_faults.fsyncError == 0) return fsync(fd);
  errno = g_faults.fsyncError;
  return -1;
}

// The descriptor is really closed even when a failure is to be reported, so the tests leak none.
// errno is set afterwards because close may change it.
int FaultyClose(int fd) {
  const int closed = close(fd);
  if (g_faults.closeError == 0) return closed;
  errno = g_faults.closeError;
  return -1;
}

const FileWriteCalls kFaultyCalls = {FaultyWrite, FaultyFsync, FaultyClose};

// Each value here differs from what SaveOverTheOldFile saves, and the comment line is one a save
// would not produce, so a partly or wholly replaced file shows up in a byte comparison.
constexpr char kOldFile[] = "; the user's own\n[General]\ndevice=1\nxpos=90\nypos=70\ndbscale=20\n";

class SettingsOnAFailingDisk : public SettingsFile {
 protected:
  // This override replaces the base SetUp, so the directory check has to be called explicitly.
  void SetUp() override {
    SettingsFile::SetUp();
    g_faults = DiskFaults{};
    g_bytesWritten = 0;
    g_interrupted = false;
  }

  // Saves different settings over kOldFile through the injected calls.
  std::vector<std::string> SaveOverTheOldFile(const QString& path) {
    fixtures::DiagnosticLines diagnostics;
    MeterSettings settings;
    fixtures::FillSettings(settings, {2, -5, 6, 1, 25});
    QtSettingsStore store(path, kFaultyCalls);
    SaveSettings(store, settings);
    return diagnostics.Lines();
  }

  // Hidden and system entries are included so that a leftover of an unusual kind is listed as
  // well; sorting by name gives the comparison a fixed order.
  QStringList FilesInFolder() const {
    return QDir(dir_.path() + QStringLiteral("/Quillon"))
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }
};

// A write, flush or close that fails (a full disk, a quota, an I/O error) leaves the old file
// exactly as it was, says so once with the file and the reason, and leaves nothing beside it.
TEST_F(SettingsOnAFailingDisk, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  struct Case {
    const char* what;
    DiskFaults faults;
    const char* reason;
  };
  // The faults are given by position: chunk, interruptFirst, failAfterBytes, writeError,
  // fsyncError, closeError. In the last two rows all bytes are written, and the save must still
  // count as failed.
  const Case cases[] = {
      {"a full disk at the first byte", {SIZE_MAX, false, 0, ENOSPC, 0, 0},
       "No space left on device"},
      {"a full disk after a few short writes", {7, true, 20, ENOSPC, 0, 0},
       "No space left on device"},
      {"an I/O error while flushing", {SIZE_MAX, false, SIZE_MAX, 0, EIO, 0},
       "Input/output error"},
      {"a quota reported at close", {SIZE_MAX, false, SIZE_MAX, 0, 0, EDQUOT},
       "Disk quota exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Goes through QFile and not the injected calls, so the faults of the previous case cannot
    // disturb it.
    Write(kOldFile);
    g_faults = c.faults;
    // SetUp runs once per test, not per row, so progress is reset here; otherwise the second row
    // would start with its interruption already used up if an earlier row had one.
    g_bytesWritten = 0;
    g_interrupted = false;
    EXPECT_EQ(SaveOverTheOldFile(Path()),
              std::vector<std::string>{"swingarm: cannot write the settings file " +
                                       Path().toStdString() + ": " + c.reason});
    EXPECT_EQ(Read(), kOldFile);
    EXPECT_EQ(FilesInFolder(), QStringList{QStringLiteral("Swingarm3.conf")});
  }
}

// Interrupted and short writes are carried on until every byte is written.
TEST_F(SettingsOnAFailingDisk, InterruptedAndShortWritesStillSaveEverything) {
  Write(kOldFile);
  // One byte per call is the shortest write that makes progress, so a caller that ignores the
  // returned count loses data.
  g_faults.chunk = 1;
  g_faults.interruptFirst = true;
  EXPECT_EQ(SaveOverTheOldFile(Path()), std::vector<std::string>{});
  EXPECT_EQ(Load(), (Loaded{2, -5, 6, 1, 25}));
  // Shows that the interruption really took place; without it the test could pass with the
  // injected write never called.
  EXPECT_TRUE(g_interrupted);
  EXPECT_EQ(FilesInFolder(), QStringList{QStringLiteral("Swingarm3.conf")});
}

// A settings file that is a symbolic link: the file it points to is replaced (and kept on a
// failure), the link stays a link; a link to a file not made yet makes it.
TEST_F(SettingsOnAFailingDisk, ASymbolicLinkIsFollowedAndKept) {
  // The target lives in another folder, so files left beside the link and beside the target can be
  // told apart.
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QString target = elsewhere.path() + QStringLiteral("/real.conf");
  // Called for the folder it creates; the empty file is removed at once to free its name for the
  // link, which at first points to nothing.
  Write("");
  ASSERT_TRUE(QFile::remove(Path()));
  ASSERT_TRUE(QFile::link(target, Path()));

  const std::vector<std::string> firstSave = SaveOverTheOldFile(Path());
  EXPECT_EQ(firstSave, std::vector<std::string>{});
  EXPECT_EQ(Load(), (Loaded{2, -5, 6, 1, 25}));
  EXPECT_EQ(QFileInfo(Path()).symLinkTarget(), target);

  QFile real(target);
  ASSERT_TRUE(real.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(real.write(kOldFile), static_cast<qint64>(std::strlen(kOldFile)));
  // Closing flushes QFile's buffer, so the old contents are on the target before the next save.
  real.close();
  ASSERT_TRUE(real.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ReadGroup));
  g_faults.writeError = ENOSPC;
  // The byte count still holds the first save's total, but with a limit of 0 the next write fails
  // whatever the count is.
  g_faults.failAfterBytes = 0;
  EXPECT_EQ(SaveOverTheOldFile(Path()).size(), 1u);
  EXPECT_EQ(Read(), kOldFile);
  EXPECT_EQ(QFileInfo(Path()).symLinkTarget(), target);
  EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("real.conf")});

  g_faults = DiskFaults{};
  EXPECT_EQ(SaveOverTheOldFile(Path()), std::vector<std::string>{});
  EXPECT_EQ(QFileInfo(Path()).symLinkTarget(), target);
  // On Unix Qt reports the current user's own rights beside the owner's, so the User flags appear
  // although only Owner and Group were set.
  EXPECT_EQ(QFile::permissions(target), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser |
                                            QFileDevice::ReadGroup)
      << "the permissions of the file it replaced";
}

TEST(SettingsFilePath, IsTheQuillonSwingarm3FileUnderTheConfigHome) {
  // The variable has to be set by whoever runs the test; without it the test fails instead of
  // using the user's real configuration.
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_FALSE(config.isEmpty());
  EXPECT_EQ(SettingsFilePath(), config + QStringLiteral("/Quillon/Swingarm3.conf"));
  // Asks Qt for the path it would choose itself, so the two ways of naming the file cannot drift
  // apart.
  const QSettings qt(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillon"),
                     QStringLiteral("Swingarm3"));
  EXPECT_EQ(SettingsFilePath(), qt.fileName());
}

}  // namespace
