// SPDX-License-Identifier: MIT
#include "app/menu_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "core/metering.h"

namespace {

// A compact picture of a menu: one string per item, e.g. "666 About Swingarm...", "---",
// "[Scale]", "(*)101 Mic" for a marked radio item, "[x]667 Always on Top" for a checked item.
std::vector<std::string> Describe(const std::vector<MenuItem>& items) {
  std::vector<std::string> lines;
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItemKind::kSeparator:
        lines.push_back("---");
        break;
      case MenuItemKind::kScaleSubmenu:
        lines.push_back("[" + item.label + "]");
        break;
      case MenuItemKind::kCommand: {
        std::string mark;
        // The radio mark is written first and the check mark second, so for an item that were
        // both, only the check mark would show. An item that is neither keeps an empty mark and
        // reads as the bare id and label, like "666 About Swingarm...".
        if (item.radioGroup != MenuRadioGroup::kNone) mark = item.checked ? "(*)" : "( )";
        if (item.checkable) mark = item.checked ? "[x]" : "[ ]";
        lines.push_back(mark + std::to_string(item.id) + " " + item.label);
        break;
      }
    }
  }
  return lines;
}

TEST(BuildMeterMenuItems, WithoutDevicesListsAboutScaleAndAlwaysOnTop) {
  MeterSettings s;
  const std::vector<std::string> context = {"666 About Swingarm...", "---", "[Scale]", "---",
                                            "[ ]667 Always on Top"};
  std::vector<std::string> window = context;
  window.push_back("---");  // then the system's own items
  struct Case {
    const char* name;
    MenuDevices devices;
  };
  // Each row gives hasMonitor, the names and the current index. The device section and its
  // separator appear only with both a monitor and at least one name, and every row lacks one or
  // both, so all three share the same expected lists.
  const Case cases[] = {
      {"no monitor", {false, {}, 0}},
      {"a monitor without devices", {true, {}, 0}},
      {"devices but no monitor", {false, {"Mic"}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument says whether other items already stand in the menu. With true, exactly one
    // more separator closes the list, and nothing else differs.
    EXPECT_EQ(Describe(BuildMeterMenuItems(c.devices, s, false)), context);
    EXPECT_EQ(Describe(BuildMeterMenuItems(c.devices, s, true)), window);
  }
}

TEST(BuildMeterMenuItems, ListsTheDevicesInOrderWithTheCurrentOneMarked) {
  MeterSettings s;
  s.topmost = 5;  // any non-zero value is checked
  // Current index 1 puts the mark on id 101, because a device's id is 100 plus its place in the
  // names.
  const MenuDevices devices{true, {"Default", "Line In", "Monitor of Speakers"}, 1};
  const std::vector<std::string> context = {
      "666 About Swingarm...", "---",          "( )100 Default", "(*)101 Line In",
      "( )102 Monitor of Speakers", "---",     "[Scale]",        "---",
      "[x]667 Always on Top"};
  EXPECT_EQ(Describe(BuildMeterMenuItems(devices, s, false)), context);
  std::vector<std::string> window = context;
  window.push_back("---");
  EXPECT_EQ(Describe(BuildMeterMenuItems(devices, s, true)), window);

  // The device items form one radio group; nothing else belongs to a group.
  const std::vector<MenuItem> items = BuildMeterMenuItems(devices, s, false);
  // Positions 2 to 4 follow About and its separator and hold the three devices. The index is
  // streamed so that a failure tells which item has the wrong group.
  for (size_t i = 0; i < items.size(); ++i) {
    const bool isDevice = (i >= 2 && i <= 4);
    EXPECT_EQ(items[i].radioGroup, isDevice ? MenuRadioGroup::kDevice : MenuRadioGroup::kNone) << i;
  }
}

// A null name must neither crash the builder nor drop the item: the entry keeps its place and its
// id 101, so the ids after it would still match the device indexes.
TEST(BuildMeterMenuItems, GivesADeviceWithoutANameAnEmptyLabel) {
  MeterSettings s;
  const MenuDevices devices{true, {"Mic", nullptr}, 0};
  const std::vector<std::string> lines = Describe(BuildMeterMenuItems(devices, s, false));
  // Reading lines[3] needs at least four lines, so the test stops here rather than index past the
  // end of a shorter list.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "(*)100 Mic");
  EXPECT_EQ(lines[3], "( )101 ");
}

TEST(BuildScaleMenuItems, HoldsTheThirtyOneStepsWithTheCurrentOneMarked) {
  // The first step, the default 14 and the last step: the mark has to be right at both ends of the
  // range as well as inside it.
  for (uint32_t dbscale : {0u, 14u, 30u}) {
    const std::vector<MenuItem> items = BuildScaleMenuItems(dbscale);
    ASSERT_EQ(items.size(), 31u);
    for (uint32_t k = 0; k < 31; ++k) {
      const MenuItem& item = items[k];
      EXPECT_EQ(item.kind, MenuItemKind::kCommand);
      EXPECT_EQ(item.id, 700 + k);
      // The cast comes before the minus sign because negating an unsigned k would wrap round to a
      // huge number. For k = 14 this gives "-14", and for k = 0 plain "0" without a sign.
      EXPECT_EQ(item.label, "0VU = " + std::to_string(-static_cast<int>(k)) + "dBFS");
      EXPECT_EQ(item.radioGroup, MenuRadioGroup::kScale);
      // Comparing every item with k == dbscale proves both that the chosen step is marked and that
      // the other thirty are not.
      EXPECT_EQ(item.checked, k == dbscale) << "dbscale " << dbscale << ", item " << k;
    }
  }
  // The loop computes its expected labels, so three are also checked against literal text, which a
  // mistake in that computation could not hide.
  const std::vector<MenuItem> items = BuildScaleMenuItems(14);
  EXPECT_EQ(items[0].label, "0VU = 0dBFS");
  EXPECT_EQ(items[14].label, "0VU = -14dBFS");
  EXPECT_EQ(items[30].label, "0VU = -30dBFS");
}

// A shell that records what the command handler asked of it, and what the settings were when
// the monitor was restarted.
class FakeShell final : public MeterShell {
 public:
  // Only a reference is kept, so the settings must outlive the shell, and the shell sees each
  // change the command handler makes to them.
  explicit FakeShell(const MeterSettings& settings) : settings_(settings) {}
  bool hasMonitor = true;
  uint32_t deviceCount = 3;
  uint32_t currentDevice = 0;
  bool hasWindowMenu = true;
  std::vector<std::string> calls;

  bool HasMonitor() const override { return hasMonitor; }
  uint32_t DeviceCount() const override { return deviceCount; }
  uint32_t CurrentDevice() const override { return currentDevice; }
  void StartMonitoring() override {
    // The device is read at the moment of the call, which makes the order of steps visible. For id
    // 102 the text ends in 2 only if the new device was stored before the restart; otherwise it
    // would still show the old number.
    calls.push_back("start monitoring device " + std::to_string(settings_.device));
  }
  bool HasWindowMenu() override { return hasWindowMenu; }
  void MarkWindowMenuScale(uint32_t id) override {
    calls.push_back("mark scale " + std::to_string(id));
  }
  void SetWindowTopmost(bool on) override { calls.push_back(on ? "topmost on" : "topmost off"); }
  void ShowAbout() override { calls.push_back("about"); }

 private:
  const MeterSettings& settings_;
};

// Each row is one command on a fresh shell. The table fixes the result, the calls made on the
// shell, and all three settings, so a command that changes something it should leave alone fails
// too.
TEST(HandleMeterCommand, RoutesEachIdInOrder) {
  struct Case {
    const char* name;
    uint32_t id;
    // The shell and the settings before the command.
    bool hasMonitor;
    uint32_t deviceCount;
    uint32_t currentDevice;
    bool hasWindowMenu;
    uint32_t topmost;
    // What must follow.
    bool handled;
    // An empty list means that no restart, mark, topmost change or About box was asked for. The
    // questions the handler puts to the shell, such as DeviceCount, are not recorded.
    std::vector<std::string> calls;
    uint32_t device;   // settings.device, 9 before
    uint32_t dbscale;  // 14 before
    uint32_t topmostAfter;
  };
  // A device id is 100 plus the index and must stay below the count: with 3 devices 102 is the
  // last, and 103 is refused. A scale id is 700 plus the step, so 720 stores 20. Without a window
  // menu a scale is still stored, only not marked, while always on top is handled but changes
  // nothing.
  const Case cases[] = {
      {"another device", 102, true, 3, 0, true, 0, true, {"start monitoring device 2"}, 2, 14, 0},
      {"the first device", 100, true, 3, 2, true, 0, true, {"start monitoring device 0"}, 0, 14, 0},
      {"the current device again", 101, true, 3, 1, true, 0, true, {}, 9, 14, 0},
      // After a stored device fell back to device 0, choosing 0 keeps the stored number.
      {"device 0 after a fallback", 100, true, 3, 0, true, 0, true, {}, 9, 14, 0},
      {"past the last device", 103, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"a device without a monitor", 100, false, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"below the device ids", 99, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"scale 0", 700, true, 3, 0, true, 0, true, {"mark scale 700"}, 9, 0, 0},
      {"scale -20", 720, true, 3, 0, true, 0, true, {"mark scale 720"}, 9, 20, 0},
      {"scale -30", 730, true, 3, 0, true, 0, true, {"mark scale 730"}, 9, 30, 0},
      {"scale without a window menu", 714, true, 3, 0, false, 0, true, {}, 9, 14, 0},
      {"scale -25 without a window menu", 725, true, 3, 0, false, 0, true, {}, 9, 25, 0},
      {"above the scale ids", 731, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"below the scale ids", 699, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"about", 666, true, 3, 0, true, 0, true, {"about"}, 9, 14, 0},
      {"about without a monitor", 666, false, 0, 0, false, 0, true, {"about"}, 9, 14, 0},
      {"always on top on", 667, true, 3, 0, true, 0, true, {"topmost on"}, 9, 14, 1},
      {"always on top off", 667, true, 3, 0, true, 1, true, {"topmost off"}, 9, 14, 0},
      {"always on top off from 5", 667, true, 3, 0, true, 5, true, {"topmost off"}, 9, 14, 0},
      {"always on top without a window menu", 667, true, 3, 0, false, 0, true, {}, 9, 14, 0},
      {"always on top without a window menu, on", 667, true, 3, 0, false, 5, true, {}, 9, 14, 5},
      // Devices come first: with enough devices, 700 is a device.
      {"device 600", 700, true, 601, 0, true, 0, true, {"start monitoring device 600"}, 600, 14, 0},
      // Whole 32-bit ids: no bits are masked off.
      {"scale id with a high bit", 0x10000000u + 700, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"device id with a high bit", 0x10000000u + 101, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"about id with a high bit", 0x80000000u + 666, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"top id with a high bit", 0x00010000u + 667, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"zero", 0, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"all bits", 0xFFFFFFFFu, true, 3, 0, true, 0, false, {}, 9, 14, 0},
      {"a system command", 0xF060, true, 3, 0, true, 0, false, {}, 9, 14, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeterSettings settings;
    // No row chooses device 9, so finding 9 afterwards means the stored device was not touched.
    settings.device = 9;
    settings.topmost = c.topmost;
    FakeShell shell(settings);
    shell.hasMonitor = c.hasMonitor;
    shell.deviceCount = c.deviceCount;
    shell.currentDevice = c.currentDevice;
    shell.hasWindowMenu = c.hasWindowMenu;
    EXPECT_EQ(HandleMeterCommand(c.id, settings, shell), c.handled);
    EXPECT_EQ(shell.calls, c.calls);
    EXPECT_EQ(settings.device, c.device);
    EXPECT_EQ(settings.dbscale.load(), c.dbscale);
    EXPECT_EQ(settings.topmost, c.topmostAfter);
  }
}

// Starting from the default 0, the first command must store exactly 1 and the second 0, with the
// window told each time.
TEST(HandleMeterCommand, TogglingAlwaysOnTopTwiceReturnsToTheStart) {
  MeterSettings settings;
  FakeShell shell(settings);
  HandleMeterCommand(IDM_ALWAYS_ON_TOP, settings, shell);
  EXPECT_EQ(settings.topmost, 1u);
  HandleMeterCommand(IDM_ALWAYS_ON_TOP, settings, shell);
  EXPECT_EQ(settings.topmost, 0u);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"topmost on", "topmost off"}));
}

// Ticks a capture drives wait while the needle is settled; only a new calibration may move it
// without the capture changing, so only a scale command wakes them.
int g_tickWakes = 0;
bool DriveTicks() { return true; }
void StopDriving() {}
void CountWake() { ++g_tickWakes; }

TEST(HandleMeterCommand, AScaleWakesTicksThatACaptureDrives) {
  // The ports hold a pointer to this local value, so the meter thread has to be stopped and the
  // ports cleared before the test returns. It is separate from the dbscale in the settings below,
  // which is the one the handler changes.
  const std::atomic<uint32_t> dbscale{14};
  MeteringPorts ports{};
  ports.dbscale = &dbscale;
  ports.startDrivenTicks = DriveTicks;
  ports.stopDrivenTicks = StopDriving;
  ports.wakeDrivenTicks = CountWake;
  // The ports are set before the thread starts, so that it starts with the driven-tick functions
  // already in place.
  SetMeteringPorts(ports);
  StartMeterThread();
  MeterSettings settings;
  FakeShell shell(settings);
  // Cleared after the start, so a wake made while starting is not counted against the commands.
  g_tickWakes = 0;
  // The shell's current device is 0, so the first id really changes the device and takes the
  // restart path. None of the three may wake the ticks.
  for (const uint32_t id : {IDM_DEVICE_BASE + 1, IDM_ABOUT, IDM_ALWAYS_ON_TOP}) {
    HandleMeterCommand(id, settings, shell);
  }
  EXPECT_EQ(g_tickWakes, 0);
  HandleMeterCommand(IDM_SCALE_BASE + 20, settings, shell);
  EXPECT_EQ(g_tickWakes, 1);
  // The thread is stopped first and the ports are emptied afterwards, so it never runs on cleared
  // ports. The checks above are all EXPECT, which do not return early, so this clean-up is reached
  // even if one fails.
  StopMeterThread();
  SetMeteringPorts(MeteringPorts{});
}

TEST(MeterTexts, AreTheProgramsOwn) {
  EXPECT_STREQ(kProgramName, "Swingarm");
  EXPECT_STREQ(kCaptureWarningText, "Unable to acquire DirectSound capture device.");
  EXPECT_STREQ(kAboutCaption, "About Swingarm");
  // Four lines: name, years and author; web address; an empty line; the meter's credit.
  const std::string about = kAboutText;
  // The list starts with one empty line and each newline adds another, so three newlines make four
  // lines and a trailing newline would show up as a fifth.
  std::vector<std::string> lines(1);
  for (char ch : about) {
    if (ch == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += ch;
    }
  }
  ASSERT_EQ(lines.size(), 4u);
  // The version is the one --version prints ("swingarm X.Y.Z"), whole.
  const std::string version = VersionText().substr(std::string("swingarm ").size());
  // rfind with position 0 only matches at the very start, so this is a "starts with" test. The
  // last character of the version text is dropped, and the " (c) " that follows keeps a shortened
  // version from matching: "1.2" would fail where "1.2.3" is expected.
  EXPECT_EQ(lines[0].rfind("Swingarm " + version.substr(0, version.size() - 1) + " (c) ", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("https://", 0), 0u) << lines[1];
  // Without a space the line can hold nothing but the address.
  EXPECT_EQ(lines[1].find(' '), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].empty());
  EXPECT_FALSE(lines[3].empty());
}

// A null name gives the bare program name with no dash; otherwise the name is appended unchanged.
TEST(FormatWindowTitle, NamesTheDeviceWhenThereIsOne) {
  EXPECT_EQ(FormatWindowTitle(nullptr), "Swingarm");
  EXPECT_EQ(FormatWindowTitle("Line In"), "Swingarm - Line In");
  EXPECT_EQ(FormatWindowTitle("Monitor of Built-in Audio Analog Stereo"),
            "Swingarm - Monitor of Built-in Audio Analog Stereo");
}

}  // namespace
