// SPDX-License-Identifier: MIT
// The Windows program's main window, its lifecycle and its menus.
#pragma once
#include <windows.h>

#include <cstdint>

extern const char kMeterWindowClass[];  // "SwingarmClass", also the single-instance key
constexpr DWORD kMeterWindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static_assert(kMeterWindowStyle == 0x80CA0000, "the main window's style");

// Registers the window class (CS_OWNDC, icon IDI_METER, arrow cursor, no background brush).
bool RegisterMeterClass(HINSTANCE instance);
// Hands over to a running instance (restored if minimised, brought forward) and returns false;
// otherwise creates the hidden main window at the stored position with a 304x192 client area
// (in the middle of the nearest monitor when no monitor would show enough of its caption there).
bool CreateMeterWindow(HINSTANCE instance);
HWND MeterWindow();

// Monitoring of this window (app/monitoring.h): Start and Stop.
void StartMonitoring();
void StopMonitoring();

// The Scale submenu, created once and shared by the window menu and every context menu.
void BuildScaleMenu();
// Adds the program's items at the top of `menu` (the window menu or a new context menu).
void AddMeterMenuItems(HMENU menu);

LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
