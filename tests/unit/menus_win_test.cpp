// SPDX-License-Identifier: MIT
// The Win32 menus as the user sees them: item order, ids, labels, separators, the shared Scale
// submenu and where the radio and check marks are, read back with the menu query calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menu_model.h"
#include "app/menus_win.h"

namespace {

// One menu item as read back from a menu.
struct ShownItem {
  bool separator = false;
  UINT id = 0;
  std::string label;
  HMENU submenu = nullptr;
  bool radio = false;    // drawn with a bullet when checked
  bool checked = false;

  std::string Describe() const {
    if (separator) return "---";
    // A submenu item's id is its submenu's handle.
    std::string s = label + (submenu != nullptr ? std::string(">") : "#" + std::to_string(id));
    if (checked) s += radio ? "(o)" : "(v)";  // bullet or check mark
    return s;
  }
};

std::vector<ShownItem> ReadMenu(HMENU menu) {
  std::vector<ShownItem> items;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char label[128] = {};
    MENUITEMINFOA info;
    ZeroMemory(&info, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    info.dwTypeData = label;
    info.cch = sizeof label;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) {
      ADD_FAILURE() << "cannot read item " << i;
      continue;
    }
    ShownItem item;
    item.separator = (info.fType & MFT_SEPARATOR) != 0;
    item.id = info.wID;
    item.label = label;
    item.submenu = info.hSubMenu;
    item.radio = (info.fType & MFT_RADIOCHECK) != 0;
    item.checked = (info.fState & MFS_CHECKED) != 0;
    items.push_back(item);
  }
  return items;
}

// The text a Win32 menu shows for an item's label: "&&" is one '&', a single '&' marks the
// next character as the mnemonic and is not shown.
std::string ShownText(const std::string& label) {
  std::string shown;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '&' && i + 1 < label.size()) ++i;
    shown += label[i];
  }
  return shown;
}

std::vector<std::string> Describe(const std::vector<ShownItem>& items) {
  std::vector<std::string> out;
  for (const ShownItem& item : items) out.push_back(item.Describe());
  return out;
}

MenuDevices Devices(std::vector<const char*> names, uint32_t current) {
  MenuDevices d;
  d.hasMonitor = true;
  d.names = std::move(names);
  d.current = current;
  return d;
}

class MenusWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scale = CreateScaleMenu();
    ASSERT_NE(scale, nullptr);
  }
  void TearDown() override {
    if (IsMenu(scale)) DestroyMenu(scale);
  }

  // A context menu with the program's items, as a right-click builds it.
  HMENU BuildContextMenu(const MenuDevices& devices, const MeterSettings& s) {
    HMENU menu = CreatePopupMenu();
    InsertMeterMenuItems(menu, BuildMeterMenuItems(devices, s, GetMenuItemCount(menu) != 0),
                         scale, s.dbscale.load());
    return menu;
  }

  HMENU scale = nullptr;
};

TEST_F(MenusWinTest, ScaleSubmenuHoldsTheThirtyOneStepsInIdOrder) {
  const std::vector<ShownItem> items = ReadMenu(scale);
  ASSERT_EQ(items.size(), 31u);
  for (uint32_t k = 0; k < 31; ++k) {
    SCOPED_TRACE(k);
    EXPECT_FALSE(items[k].separator);
    EXPECT_EQ(items[k].id, 700 + k);
    EXPECT_EQ(items[k].label, "0VU = " + std::string(k == 0 ? "" : "-") + std::to_string(k) +
                                  "dBFS");
  }
}

TEST_F(MenusWinTest, ContextMenuWithoutDevices) {
  MeterSettings s;
  HMENU menu = BuildContextMenu(Devices({}, 0), s);
  const std::vector<std::string> expected = {"About Swingarm...#666", "---", "Scale>", "---",
                                             "Always on Top#667"};
  EXPECT_EQ(Describe(ReadMenu(menu)), expected);
  DiscardContextMenu(menu, scale);
}

TEST_F(MenusWinTest, WindowMenuGetsTheItemsAboveItsOwnAndASeparator) {
  HMENU windowMenu = CreatePopupMenu();
  AppendMenuA(windowMenu, MF_STRING, 0xF120, "Restore");
  AppendMenuA(windowMenu, MF_STRING, 0xF060, "Close");
  MeterSettings s;
  s.topmost = 5;  // any non-zero value is on
  s.dbscale.store(20);
  InsertMeterMenuItems(windowMenu,
                       BuildMeterMenuItems(Devices({"Primary Sound Driver", "Line In", "Mic"}, 1),
                                           s, GetMenuItemCount(windowMenu) != 0),
                       scale, s.dbscale.load());
  const std::vector<std::string> expected = {
      "About Swingarm...#666", "---", "Primary Sound Driver#100", "Line In#101(o)", "Mic#102",
      "---", "Scale>", "---", "Always on Top#667(v)", "---", "Restore#61728", "Close#61536"};
  const std::vector<ShownItem> items = ReadMenu(windowMenu);
  EXPECT_EQ(Describe(items), expected);
  ASSERT_EQ(items.size(), expected.size());
  EXPECT_EQ(items[6].submenu, scale);
  DestroyMenu(windowMenu);  // takes the submenu with it
  EXPECT_FALSE(IsMenu(scale));
}

TEST_F(MenusWinTest, TheScaleMarkIsSharedByEveryMenuTheSubmenuIsIn) {
  MeterSettings s;  // dbscale 14
  HMENU windowMenu = CreatePopupMenu();
  AppendMenuA(windowMenu, MF_STRING, 0xF060, "Close");
  InsertMeterMenuItems(windowMenu, BuildMeterMenuItems(Devices({}, 0), s, true), scale, 14);

  auto marked = [this] {
    std::vector<UINT> ids;
    for (const ShownItem& item : ReadMenu(scale)) {
      if (!item.checked) continue;
      ids.push_back(item.id);
      EXPECT_TRUE(item.radio) << "a bullet, not a check mark";
    }
    return ids;
  };
  EXPECT_EQ(marked(), std::vector<UINT>{714});

  // A choice marks the window menu by command; the submenu is the one object in both menus.
  MarkScaleItem(windowMenu, 720);
  EXPECT_EQ(marked(), std::vector<UINT>{720});
  s.dbscale.store(20);
  HMENU context = BuildContextMenu(Devices({}, 0), s);
  EXPECT_EQ(marked(), std::vector<UINT>{720});
  DiscardContextMenu(context, scale);
  MarkScaleItem(windowMenu, 700);
  EXPECT_EQ(marked(), std::vector<UINT>{700});
  DestroyMenu(windowMenu);
}

TEST_F(MenusWinTest, DiscardingContextMenusKeepsTheSharedSubmenu) {
  MeterSettings s;
  for (int i = 0; i < 50; ++i) {
    HMENU menu = BuildContextMenu(Devices({"A", "B"}, 0), s);
    DiscardContextMenu(menu, scale);
    ASSERT_FALSE(IsMenu(menu)) << "the context menu itself is destroyed";
    ASSERT_TRUE(IsMenu(scale));
  }
  EXPECT_EQ(GetMenuItemCount(scale), 31);
  HMENU menu = BuildContextMenu(Devices({"A", "B"}, 1), s);
  const std::vector<ShownItem> items = ReadMenu(menu);
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[5].submenu, scale);
  EXPECT_EQ(items[3].Describe(), "B#101(o)");
  DiscardContextMenu(menu, scale);
}

TEST_F(MenusWinTest, MarksFollowTheirCommands) {
  HMENU menu = BuildContextMenu(Devices({"A", "B", "C"}, 2), MeterSettings{});
  auto state = [menu] {
    std::string marks;
    for (const ShownItem& item : ReadMenu(menu)) marks += item.checked ? 'x' : '.';
    return marks;
  };
  // About, ---, A, B, C, ---, Scale, ---, Always on Top
  EXPECT_EQ(state(), "....x....");
  MarkDeviceItem(menu, 3, 0);
  EXPECT_EQ(state(), "..x......");
  SetTopmostCheck(menu, true);
  EXPECT_EQ(state(), "..x.....x");
  SetTopmostCheck(menu, false);
  EXPECT_EQ(state(), "..x......");
  DiscardContextMenu(menu, scale);
}

TEST_F(MenusWinTest, UnnamedDeviceIsListedWithoutLabel) {
  HMENU menu = BuildContextMenu(Devices({"A", nullptr}, 0), MeterSettings{});
  const std::vector<ShownItem> items = ReadMenu(menu);
  ASSERT_GT(items.size(), 3u);
  EXPECT_EQ(items[3].id, 101u);
  EXPECT_EQ(items[3].label, "");
  DiscardContextMenu(menu, scale);
}

// A '&' in a device name is shown as it is, not taken for a mnemonic mark.
TEST_F(MenusWinTest, DeviceNamesReadExactlyAsTheyAre) {
  const std::vector<const char*> names = {"Rock & Roll &&Mic", "&Tone", "Ends with &", "Plain"};
  HMENU menu = BuildContextMenu(Devices(names, 0), MeterSettings{});
  const std::vector<ShownItem> items = ReadMenu(menu);
  ASSERT_GT(items.size(), 2 + names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(items[2 + i].id, 100 + i);
    EXPECT_EQ(ShownText(items[2 + i].label), names[i]) << "stored as " << items[2 + i].label;
  }
  EXPECT_EQ(FormatWindowTitle(names[0]), "Swingarm - Rock & Roll &&Mic");
  DiscardContextMenu(menu, scale);
}

}  // namespace
