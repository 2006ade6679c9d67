// SPDX-License-Identifier: MIT
#include "app/menus_win.h"

namespace {

// Turns the model's items into Win32 menus and keeps their marks. InsertMeterMenuItems first puts
// the items in place and then marks them, because the marks are set by command id on items that
// must already exist. The Scale submenu is a separate menu handed in by the caller, so
// DiscardContextMenu detaches it before destroying the menu around it.
constexpr uint32_t kScaleLastId = IDM_SCALE_BASE + kScaleItemCount - 1;

// Inserts one item at `position`; false when it was left out or could not be inserted. Labels
// (device names among them) are shown as they stand, a '&' included.
bool InsertItem(HMENU menu, UINT position, const MenuItem& item, HMENU scaleMenu) {
  const std::string label = EscapeMenuMnemonics(item.label);
  switch (item.kind) {
    case MenuItemKind::kSeparator:
      return InsertMenuA(menu, position, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr) != 0;
    case MenuItemKind::kScaleSubmenu:
      if (scaleMenu == nullptr) return false;
      return InsertMenuA(menu, position, MF_BYPOSITION | MF_POPUP,
                         reinterpret_cast<UINT_PTR>(scaleMenu), label.c_str()) != 0;
    case MenuItemKind::kCommand:
      break;
  }
  return InsertMenuA(menu, position, MF_BYPOSITION | MF_STRING, item.id, label.c_str()) != 0;
}

void ApplyMarks(HMENU menu, const std::vector<MenuItem>& items, bool hasScaleMenu,
                uint32_t dbscale) {
  uint32_t deviceCount = 0;
  uint32_t markedDevice = 0;
  for (const MenuItem& item : items) {
    // Only the checked state needs a call, as items are inserted unchecked.
    if (item.checkable && item.checked) SetTopmostCheck(menu, true);
    if (item.radioGroup == MenuRadioGroup::kDevice) {
      // Id 102 gives index 2. If no item is checked, the index stays 0 and the first device gets
      // the mark.
      if (item.checked) markedDevice = item.id - IDM_DEVICE_BASE;
      ++deviceCount;
    }
  }
  if (hasScaleMenu) MarkScaleItem(menu, IDM_SCALE_BASE + dbscale);
  if (deviceCount > 0) MarkDeviceItem(menu, deviceCount, markedDevice);
}

}  // namespace

HMENU CreateScaleMenu() {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  // The radio mark is set where the submenu is attached, from the setting of that moment.
  for (const MenuItem& item : BuildScaleMenuItems(kDefaultDbScale)) {
    // These labels are built from numbers and hold no '&', so they need no escaping.
    AppendMenuA(menu, MF_STRING, item.id, item.label.c_str());
  }
  return menu;
}

void InsertMeterMenuItems(HMENU menu, const std::vector<MenuItem>& items, HMENU scaleMenu,
                          uint32_t dbscale) {
  UINT position = 0;
  for (const MenuItem& item : items) {
    // The position moves on only after a successful insert, so an item left out leaves no gap and
    // the order holds.
    if (InsertItem(menu, position, item, scaleMenu)) ++position;
  }
  ApplyMarks(menu, items, scaleMenu != nullptr, dbscale);
}

void MarkScaleItem(HMENU menu, uint32_t id) {
  CheckMenuRadioItem(menu, IDM_SCALE_BASE, kScaleLastId, id, MF_BYCOMMAND);
}

void MarkDeviceItem(HMENU menu, uint32_t count, uint32_t current) {
  // With a count of 0 the range would end at 99, before its own start.
  if (count == 0) return;
  CheckMenuRadioItem(menu, IDM_DEVICE_BASE, IDM_DEVICE_BASE + count - 1, IDM_DEVICE_BASE + current,
                     MF_BYCOMMAND);
}

void SetTopmostCheck(HMENU menu, bool on) {
  CheckMenuItem(menu, IDM_ALWAYS_ON_TOP, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void DiscardContextMenu(HMENU menu, HMENU scaleMenu) {
  const int count = GetMenuItemCount(menu);
  // Going backwards keeps the positions still to be visited valid after a removal. A count of -1,
  // the failure result, skips the loop.
  for (int i = count - 1; i >= 0; --i) {
    if (scaleMenu != nullptr && GetSubMenu(menu, i) == scaleMenu) {
      // RemoveMenu detaches a submenu without destroying it, whereas DestroyMenu below also
      // destroys the submenus still attached.
      RemoveMenu(menu, static_cast<UINT>(i), MF_BYPOSITION);
    }
  }
  DestroyMenu(menu);
}
