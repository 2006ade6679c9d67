// SPDX-License-Identifier: MIT
// The program's life over a fake shell: the order of its steps, where it ends early, and the
// settings read before the window opens and saved after everything else.
#include "app/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "core/sync.h"
#include "tests/unit/settings_fixtures.h"

namespace {

using Steps = std::vector<std::string>;

// Logs when the settings are read and written, into the shell's log of steps.
class LoggedStore final : public SettingsStore {
 public:
  // The log is borrowed and must outlive the store. FakeShell hands over its own steps, so reading
  // and writing the settings fall into the same sequence as the window's steps.
  explicit LoggedStore(Steps* log) : log_(log) {}
  fixtures::FakeSettingsStore store;

  bool OpenForQuery() override {
    // Logged before the inner store answers, so an attempt that fails to open counts as a step
    // too.
    log_->push_back("read settings");
    return store.OpenForQuery();
  }
  bool QueryValue(const char* name, uint8_t data[4]) override {
    return store.QueryValue(name, data);
  }
  // Only the two opens are logged. Values and closes pass through silently, which keeps the
  // expected step lists independent of how many settings there are.
  void CloseQuery() override { store.CloseQuery(); }
  bool OpenForWrite() override {
    log_->push_back("write settings");
    return store.OpenForWrite();
  }
  void WriteValue(const char* name, uint32_t value) override { store.WriteValue(name, value); }
  void CloseWrite() override { store.CloseWrite(); }

 private:
  Steps* log_;
};

class FakeShell final : public ProgramShell {
 public:
  // Must point at the same object that is passed to RunMeterProgram, otherwise the snapshot at
  // opening and the change in the loop would miss the settings the program uses.
  explicit FakeShell(MeterSettings* settings) : settings_(settings) {}

  bool pictureMade = true;
  WindowOpening opening = WindowOpening::kOpened;
  int loopExitCode = 0;
  fixtures::Loaded loopChangesSettingsTo = fixtures::kDefaultSettings;

  Steps steps;
  LoggedStore store{&steps};
  // Stays -1 until ConnectMetering runs, which tells a skipped step from a frequency that was
  // passed on.
  int64_t counterFrequency = -1;
  // A copy taken while the window opens, because RunEventLoop overwrites the live settings before
  // the test can look at them.
  fixtures::Loaded settingsAtOpen = fixtures::kDefaultSettings;

  bool InitPicture() override {
    steps.push_back("init picture");
    return pictureMade;
  }
  void ConnectMetering(int64_t frequency) override {
    steps.push_back("connect metering");
    counterFrequency = frequency;
  }
  void PrepareWindow() override { steps.push_back("prepare window"); }
  SettingsStore& Store() override { return store; }
  WindowOpening OpenMeterWindow() override {
    steps.push_back("open window");
    settingsAtOpen = fixtures::SnapshotSettings(*settings_);
    return opening;
  }
  void StartMonitoring() override { steps.push_back("start monitoring"); }
  void BuildMenus() override { steps.push_back("build menus"); }
  void ShowMeterWindow() override { steps.push_back("show window"); }
  int RunEventLoop() override {
    steps.push_back("event loop");
    // Even a test that sets nothing here gets the defaults written over its settings, so whatever
    // is saved afterwards comes from loopChangesSettingsTo and not from the store.
    fixtures::FillSettings(*settings_, loopChangesSettingsTo);  // the user moved the window...
    return loopExitCode;
  }
  void CloseMeterWindow() override { steps.push_back("close window"); }
  void ReleasePicture() override { steps.push_back("release picture"); }

 private:
  MeterSettings* settings_;
};

TEST(RunMeterProgram, TakesItsStepsInOrderAndEndsEarlyWithoutSaving) {
  const Steps wholeRun = {"init picture",     "connect metering", "prepare window",
                          "read settings",    "open window",      "start monitoring",
                          "build menus",      "show window",      "event loop",
                          "close window",     "release picture",  "write settings"};
  const Steps noPicture = {"init picture"};
  const Steps handedOver = {"init picture", "connect metering", "prepare window",
                            "read settings", "open window"};
  struct Case {
    const char* name;
    bool pictureMade;
    WindowOpening opening;
    int loopExitCode;
    // A reference, so the step lists above have to outlive the table.
    const Steps& steps;
    int exitCode;
  };
  // The rows that end early still carry loop code 7 but expect 0 or 1, which shows that the loop's
  // code reaches the caller only when the loop has run. A refused opening takes the same steps as
  // a handed-over one and differs only in its exit code.
  const Case cases[] = {
      {"a whole run", true, WindowOpening::kOpened, 0, wholeRun, 0},
      {"a whole run ending with a code", true, WindowOpening::kOpened, 7, wholeRun, 7},
      {"no picture", false, WindowOpening::kOpened, 7, noPicture, 0},
      {"a running instance takes over", true, WindowOpening::kHandedOver, 7, handedOver, 0},
      {"a running instance cannot be reached", true, WindowOpening::kRefused, 7, handedOver, 1},
  };
  for (const Case& c : cases) {
    MeterSettings settings;
    // A new shell for each row starts with an empty log and an empty fake store.
    FakeShell shell(&settings);
    shell.pictureMade = c.pictureMade;
    shell.opening = c.opening;
    shell.loopExitCode = c.loopExitCode;
    EXPECT_EQ(RunMeterProgram(shell, settings), c.exitCode) << c.name;
    EXPECT_EQ(shell.steps, c.steps) << c.name;
  }
}

TEST(RunMeterProgram, OpensTheWindowWithTheStoredSettingsAndSavesThemAsTheyEnd) {
  MeterSettings settings;
  FakeShell shell(&settings);
  shell.store.store.Set("xpos", 120);
  shell.store.store.Set("dbscale", 20);
  // Only the second and fifth values were stored, as 120 and 20; the other three are expected to
  // come out as 0.
  const fixtures::Loaded stored = {0, 120, 0, 0, 20};
  // Differs from the stored values in all five places, so a setting left out of the final write
  // would show up. The -40 also has to survive a store whose WriteValue takes a uint32_t.
  const fixtures::Loaded atExit = {3, -40, 600, 1, 9};
  shell.loopChangesSettingsTo = atExit;
  RunMeterProgram(shell, settings);
  EXPECT_EQ(shell.settingsAtOpen, stored);
  // Read back from the store and not from the live settings, so this fails if the final write is
  // missing.
  EXPECT_EQ(fixtures::LoadFrom(shell.store.store), atExit);
}

TEST(RunMeterProgram, GivesTheMeteringCoreTheCounterFrequency) {
  MeterSettings settings;
  FakeShell shell(&settings);
  RunMeterProgram(shell, settings);
  EXPECT_EQ(shell.counterFrequency, ReadPerformanceFrequency());
}

}  // namespace
