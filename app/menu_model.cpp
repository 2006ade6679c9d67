// SPDX-License-Identifier: MIT
#include "app/menu_model.h"

#include <cstdio>

#include "core/metering.h"
#include "swingarm_version.h"

// Describes the menus as plain lists of items and carries out the commands chosen from them,
// leaving all window work to a MeterShell. The builders form device and scale ids as a base plus
// an index, and HandleMeterCommand subtracts the base to get the index back. Marks are taken from
// the values passed in, so a list shows the state at the moment it was built.
const char kProgramName[] = "Swingarm";
const char kCaptureWarningText[] = "Unable to acquire DirectSound capture device.";
const char kAboutCaption[] = "About Swingarm";
const char kAboutText[] =
    "Swingarm " SWINGARM_VERSION_TEXT " (c) 2026 the Swingarm developers\n"
    SWINGARM_HOMEPAGE_TEXT "\n"
    "\n"
    "Meter face: model SA-3 VU meter, drawn by the Swingarm developers";

namespace {

// The longest label, "0VU = -30dBFS", takes 14 bytes with its terminator.
constexpr size_t kScaleLabelBytes = 32;

MenuItem Separator() { return {MenuItemKind::kSeparator, 0, {}, false, false, MenuRadioGroup::kNone}; }

MenuItem Command(uint32_t id, std::string label) {
  return {MenuItemKind::kCommand, id, std::move(label), false, false, MenuRadioGroup::kNone};
}

}  // namespace

std::vector<MenuItem> BuildScaleMenuItems(uint32_t dbscale) {
  std::vector<MenuItem> items;
  items.reserve(kScaleItemCount);
  for (uint32_t k = 0; k < kScaleItemCount; ++k) {
    char label[kScaleLabelBytes];
    // The cast comes before the minus sign because negating an unsigned k would wrap; k = 6 gives
    // "0VU = -6dBFS".
    std::snprintf(label, sizeof label, "0VU = %ddBFS", -static_cast<int>(k));
    MenuItem item = Command(IDM_SCALE_BASE + k, label);
    item.radioGroup = MenuRadioGroup::kScale;
    // A dbscale above 30 matches no item, and the list then has no mark.
    item.checked = (k == dbscale);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<MenuItem> BuildMeterMenuItems(const MenuDevices& devices, const MeterSettings& s,
                                          bool menuHasItems) {
  std::vector<MenuItem> items;
  items.push_back(Command(IDM_ABOUT, "About Swingarm..."));
  items.push_back(Separator());
  // Without devices their separator is left out too, so two separators never stand together.
  if (devices.hasMonitor && !devices.names.empty()) {
    for (uint32_t i = 0; i < devices.names.size(); ++i) {
      const char* name = devices.names[i];
      // A nameless device keeps its place, since the id must still give its index in the list.
      MenuItem item = Command(IDM_DEVICE_BASE + i, name != nullptr ? name : "");
      item.radioGroup = MenuRadioGroup::kDevice;
      item.checked = (i == devices.current);
      items.push_back(std::move(item));
    }
    items.push_back(Separator());
  }
  items.push_back({MenuItemKind::kScaleSubmenu, 0, "Scale", false, false, MenuRadioGroup::kNone});
  items.push_back(Separator());
  MenuItem topmost = Command(IDM_ALWAYS_ON_TOP, "Always on Top");
  topmost.checkable = true;
  topmost.checked = (s.topmost != 0);
  items.push_back(std::move(topmost));
  if (menuHasItems) items.push_back(Separator());
  return items;
}

bool HandleMeterCommand(uint32_t id, MeterSettings& settings, MeterShell& shell) {
  // Testing the base first keeps the unsigned subtraction from wrapping. With three devices, ids
  // 100 to 102 pass.
  if (shell.HasMonitor() && id >= IDM_DEVICE_BASE && id - IDM_DEVICE_BASE < shell.DeviceCount()) {
    const uint32_t device = id - IDM_DEVICE_BASE;
    if (device != shell.CurrentDevice()) {
      // The choice is stored first because StartMonitoring opens the device named in the settings.
      // Choosing the current device again restarts nothing.
      settings.device = device;
      shell.StartMonitoring();
    }
    return true;
  }
  if (id >= IDM_SCALE_BASE && id < IDM_SCALE_BASE + kScaleItemCount) {
    settings.dbscale.store(id - IDM_SCALE_BASE);
    WakeMeterTicks();  // a needle that stood still may move at the new calibration
    if (shell.HasWindowMenu()) shell.MarkWindowMenuScale(id);
    return true;
  }
  if (id == IDM_ABOUT) {
    shell.ShowAbout();
    return true;
  }
  if (id == IDM_ALWAYS_ON_TOP) {
    // Without a window menu nothing changes, yet the id still counts as handled.
    if (shell.HasWindowMenu()) {
      const bool on = (settings.topmost == 0);
      shell.SetWindowTopmost(on);
      settings.topmost = on ? 1 : 0;
    }
    return true;
  }
  return false;
}

std::string EscapeMenuMnemonics(const std::string& label) {
  std::string escaped;
  escaped.reserve(label.size());
  for (const char c : label) {
    escaped += c;
    // "R&D" becomes "R&&D", which a menu shows as "R&D".
    if (c == '&') escaped += '&';
  }
  return escaped;
}

std::string FormatWindowTitle(const char* deviceName) {
  if (deviceName == nullptr) return kProgramName;
  return std::string(kProgramName) + " - " + deviceName;
}
