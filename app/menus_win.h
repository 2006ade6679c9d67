// SPDX-License-Identifier: MIT
// Win32 rendering of the menu model (app/menu_model.h): the shared Scale submenu, the program's
// items at the top of a menu, and the radio and check marks.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

#include "app/menu_model.h"

// A new pop-up menu holding the 31 scale items in id order; nullptr when it cannot be created.
HMENU CreateScaleMenu();

// Inserts `items` (top first) at the top of `menu`, the submenu item carrying `scaleMenu`
// (left out when there is none), then sets the check mark and both radio marks the items carry.
void InsertMeterMenuItems(HMENU menu, const std::vector<MenuItem>& items, HMENU scaleMenu,
                          uint32_t dbscale);

// Radio marks by command id: the scale group (700..730) and the device group of `count` items.
void MarkScaleItem(HMENU menu, uint32_t id);
void MarkDeviceItem(HMENU menu, uint32_t count, uint32_t current);
void SetTopmostCheck(HMENU menu, bool on);

// Destroys a context menu, first detaching the shared Scale submenu so that it survives.
void DiscardContextMenu(HMENU menu, HMENU scaleMenu);
