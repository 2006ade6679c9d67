// SPDX-License-Identifier: MIT
// Renders the program's menu items (app/menu_model.h) as Qt menus.
#pragma once
#include <cstdint>
#include <vector>

#include "app/menu_model.h"

class QAction;
class QMenu;
class QObject;
class QWidget;

class QStyle;

// The style of the program's menus: the application's own, except that a menu taller than its
// screen scrolls (arrows at both ends, the wheel, the keyboard) instead of spreading into
// columns that can run off the screen's side. Owned by `owner`; a menu given it keeps no
// ownership.
QStyle* CreateMenuStyle(QObject* owner);

// The one Scale submenu: the 31 scale items as an exclusive radio group, the one at
// IDM_SCALE_BASE + dbscale marked, in `style`. Owned by `parent`.
QMenu* CreateScaleMenu(QWidget* parent, uint32_t dbscale, QStyle* style);
// Puts the radio mark of the Scale submenu on the item with this id.
void MarkScaleItem(QMenu* scaleMenu, uint32_t id);

// Appends `items` to `menu` in order: commands with their ids, separators, the device radio
// group, and `scaleMenu` (not owned by `menu`) where the model places the Scale submenu.
void AddMenuItems(QMenu& menu, const std::vector<MenuItem>& items, QMenu* scaleMenu);

// The command id an action of these menus carries; false for anything else.
bool CommandIdOf(const QAction* action, uint32_t* id);
