// SPDX-License-Identifier: MIT
// The program's menu items and command handling, the same for both shells. Each shell renders
// the items (Win32 menus, Qt menus) and hands chosen ids back to HandleMeterCommand.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.h"

constexpr uint32_t IDM_DEVICE_BASE = 100;
constexpr uint32_t IDM_ABOUT = 666;
constexpr uint32_t IDM_ALWAYS_ON_TOP = 667;
constexpr uint32_t IDM_SCALE_BASE = 700;
constexpr uint32_t kScaleItemCount = 31;  // 0VU = 0dBFS .. 0VU = -30dBFS

extern const char kProgramName[];        // "Swingarm"
extern const char kCaptureWarningText[];  // shown when the capture device cannot be opened
extern const char kAboutCaption[];
extern const char kAboutText[];

enum class MenuItemKind { kCommand, kSeparator, kScaleSubmenu };
enum class MenuRadioGroup { kNone, kDevice, kScale };

struct MenuItem {
  MenuItemKind kind;
  uint32_t id;         // 0 for separators and the submenu
  std::string label;   // empty for separators; a device without a name has an empty label
  bool checkable;      // the check item "Always on Top"
  bool checked;        // check mark or radio mark
  MenuRadioGroup radioGroup;
};

// The devices as the menu shows them.
struct MenuDevices {
  bool hasMonitor = false;
  std::vector<const char*> names;  // nullptr for a device whose name could not be copied
  uint32_t current = 0;
};

// The Scale submenu's 31 items in id order, the one at IDM_SCALE_BASE + dbscale marked.
std::vector<MenuItem> BuildScaleMenuItems(uint32_t dbscale);
// The program's items from the top: About, separator, devices and a separator (when there are
// devices), Scale, separator, Always on Top. A menu that already holds items (the window menu)
// gets a separator between these and its own.
std::vector<MenuItem> BuildMeterMenuItems(const MenuDevices& devices, const MeterSettings& s,
                                          bool menuHasItems);

// What a command needs of the shell that received it.
class MeterShell {
 public:
  virtual ~MeterShell() = default;
  virtual bool HasMonitor() const = 0;
  virtual uint32_t DeviceCount() const = 0;
  virtual uint32_t CurrentDevice() const = 0;
  // Stops the meter, re-creates the monitor, opens settings.device, restarts, retitles.
  virtual void StartMonitoring() = 0;
  // The window menu, where the shell has one of its own; false when it cannot be obtained.
  virtual bool HasWindowMenu() = 0;
  virtual void MarkWindowMenuScale(uint32_t id) = 0;
  virtual void SetWindowTopmost(bool on) = 0;  // also moves the check mark
  virtual void ShowAbout() = 0;                // modal; the meter keeps running
};

// Handles one command id (device, scale, about, always on top, in that order). Returns false
// for ids that are not the program's, which go to the platform's default handling.
bool HandleMeterCommand(uint32_t id, MeterSettings& settings, MeterShell& shell);

// A label as both shells' menus must be given it to show it as it stands: Win32 and Qt menus
// read a single '&' as the mark of a keyboard mnemonic and "&&" as one '&'.
std::string EscapeMenuMnemonics(const std::string& label);

// "Swingarm" or "Swingarm - <name>" (a title shows '&' as it is).
std::string FormatWindowTitle(const char* deviceName);
