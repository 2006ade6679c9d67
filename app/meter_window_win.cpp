// SPDX-License-Identifier: MIT
#include "app/meter_window_win.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/menu_model.h"
#include "app/menus_win.h"
#include "app/monitoring.h"
#include "app/settings.h"
#include "app/window_placement.h"
#include "display/artwork.h"
#include "display/presenter_win.h"
#include "res/resource.h"

const char kMeterWindowClass[] = "SwingarmClass";

namespace {

constexpr int kInitialWindowWidth = 320;  // outer size before the client area is fitted
constexpr int kInitialWindowHeight = 240;

HWND g_window = nullptr;
HMENU g_scaleMenu = nullptr;

int GetWidth(const RECT& r) { return r.right - r.left; }
int GetHeight(const RECT& r) { return r.bottom - r.top; }

// Resizes the window so that its client area is exactly the meter picture, whatever the frame.
void FitClientArea(HWND window) {
  RECT client;
  RECT outer;
  if (!GetClientRect(window, &client) || !GetWindowRect(window, &outer)) return;
  MoveWindow(window, outer.left, outer.top,
             GetWidth(outer) - GetWidth(client) + static_cast<int>(kFaceWidth),
             GetHeight(outer) - GetHeight(client) + static_cast<int>(kFaceHeight), FALSE);
}

LONG ToScreenCoordinate(int64_t value) {
  return static_cast<LONG>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The work area of the monitor that shows most of the caption band, or is nearest to it.
bool FindCaptionWorkArea(const WindowFrame& frame, WorkArea* area) {
  const ScreenRect band = CaptionBandOf(frame);
  const RECT bandRect{ToScreenCoordinate(band.left), ToScreenCoordinate(band.top),
                      ToScreenCoordinate(band.right), ToScreenCoordinate(band.bottom)};
  MONITORINFO info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromRect(&bandRect, MONITOR_DEFAULTTONEAREST);
  if (monitor == nullptr || !GetMonitorInfoA(monitor, &info)) return false;
  area->rect = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  area->primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  return true;
}

// A stored position that leaves the caption on no monitor's work area (its monitor unplugged,
// or a stored value that is no position at all) would leave the window out of reach: it then
// opens in the middle of that monitor's work area instead. The settings keep the stored
// position until the user moves the window, so it opens there again once that monitor is back.
void BringCaptionWithinReach(HWND window) {
  RECT outer;
  POINT clientOrigin{0, 0};
  if (!GetWindowRect(window, &outer) || !ClientToScreen(window, &clientOrigin)) return;
  // Judged at the stored corner: the system may have moved a window created far off screen.
  const WindowFrame frame{g_settings.xpos, g_settings.ypos, GetWidth(outer), GetHeight(outer),
                          static_cast<int32_t>(clientOrigin.y - outer.top)};
  WorkArea area;
  if (!FindCaptionWorkArea(frame, &area)) return;
  const WindowPosition placed = PlaceWindow(frame, {area});
  if (!placed.moved) return;
  MoveWindow(window, placed.x, placed.y, frame.width, frame.height, FALSE);
}

// What monitoring shows through this window.
class WindowMonitoringView final : public MonitoringWindow {
 public:
  // The Windows box names no reason: its text is the program's own.
  void ShowCaptureWarning(const char* /*reason*/) override {
    MessageBoxA(g_window, kCaptureWarningText, kProgramName, MB_ICONWARNING | MB_OK);
  }
  void PostServerReturned() override {}  // DirectSound never reports a server's return
  void PostDevicesChanged() override {}  // nor a change of its list, made once
  void SetTitle(const std::string& title) override { SetWindowTextA(g_window, title.c_str()); }
  void MarkWindowMenuDevice(uint32_t count, uint32_t current) override {
    HMENU windowMenu = GetSystemMenu(g_window, FALSE);
    if (windowMenu != nullptr) MarkDeviceItem(windowMenu, count, current);
  }
};

WindowMonitoringView g_monitoringView;

// Lives as long as the process, like the window: never destroyed, so that nothing is released
// at exit that the program did not release itself.
Monitoring& TheMonitoring() {
  static Monitoring* const monitoring = new Monitoring(g_settings, g_monitoringView);
  return *monitoring;
}

// What the command handler needs of this window.
class WindowShell final : public MeterShell {
 public:
  bool HasMonitor() const override { return TheMonitoring().HasMonitor(); }
  uint32_t DeviceCount() const override { return TheMonitoring().DeviceCount(); }
  uint32_t CurrentDevice() const override { return TheMonitoring().CurrentDevice(); }
  void StartMonitoring() override { ::StartMonitoring(); }
  bool HasWindowMenu() override { return GetSystemMenu(g_window, FALSE) != nullptr; }
  void MarkWindowMenuScale(uint32_t id) override {
    MarkScaleItem(GetSystemMenu(g_window, FALSE), id);
  }
  void SetWindowTopmost(bool on) override {
    SetWindowPos(g_window, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE);
    SetTopmostCheck(GetSystemMenu(g_window, FALSE), on);
  }
  void ShowAbout() override {
    MessageBoxA(g_window, kAboutText, kAboutCaption, MB_ICONINFORMATION | MB_OK);
  }
};

// Opens the context menu at the cursor when the right button was released over the window.
void ShowContextMenu(HWND window) {
  ReleaseCapture();
  RECT outer;
  POINT cursor;
  if (!GetWindowRect(window, &outer) || !GetCursorPos(&cursor)) return;
  if (!PtInRect(&outer, cursor)) return;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  AddMeterMenuItems(menu);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
  DiscardContextMenu(menu, g_scaleMenu);
}

LRESULT HandleCommand(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  WindowShell shell;
  // The whole parameter is the id; system commands keep their low bits.
  if (HandleMeterCommand(static_cast<uint32_t>(wparam), g_settings, shell)) return 0;
  return DefWindowProcA(window, message, wparam, lparam);
}

LRESULT HandlePaint(HWND window, WPARAM wparam, LPARAM lparam) {
  PaintMeter();
  return DefWindowProcA(window, WM_PAINT, wparam, lparam);  // validates the window
}

LRESULT HandleMoving(LPARAM lparam) {
  const RECT* proposed = reinterpret_cast<const RECT*>(lparam);
  g_settings.xpos = proposed->left;
  g_settings.ypos = proposed->top;
  return TRUE;
}

}  // namespace

bool RegisterMeterClass(HINSTANCE instance) {
  WNDCLASSEXA wc;
  ZeroMemory(&wc, sizeof wc);
  wc.cbSize = sizeof wc;
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = MeterWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_METER));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;  // the meter covers the whole client area
  wc.lpszClassName = kMeterWindowClass;
  return RegisterClassExA(&wc) != 0;
}

bool CreateMeterWindow(HINSTANCE instance) {
  HWND running = FindWindowA(kMeterWindowClass, nullptr);
  if (running != nullptr) {
    if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(running);
    return false;
  }
  g_window = CreateWindowExA(0, kMeterWindowClass, kProgramName, kMeterWindowStyle,
                             g_settings.xpos, g_settings.ypos, kInitialWindowWidth,
                             kInitialWindowHeight, nullptr, nullptr, instance, nullptr);
  if (g_window == nullptr) return false;
  SetRendererWindowDc(GetDC(g_window));
  FitClientArea(g_window);
  BringCaptionWithinReach(g_window);
  return true;
}

HWND MeterWindow() { return g_window; }

void StartMonitoring() { TheMonitoring().Start(); }

void StopMonitoring() { TheMonitoring().Stop(); }

void BuildScaleMenu() { g_scaleMenu = CreateScaleMenu(); }

void AddMeterMenuItems(HMENU menu) {
  const bool menuHasItems = GetMenuItemCount(menu) != 0;
  const std::vector<MenuItem> items = BuildMeterMenuItems(TheMonitoring().Devices(), g_settings,
                                                          menuHasItems);
  InsertMeterMenuItems(menu, items, g_scaleMenu, g_settings.dbscale.load());
}

LRESULT CALLBACK MeterWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      return HandlePaint(window, wparam, lparam);
    case WM_CLOSE:
      StopMonitoring();
      DestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_RBUTTONDOWN:
      SetCapture(window);
      return 0;
    case WM_RBUTTONUP:
      if (GetCapture() != window) break;
      ShowContextMenu(window);
      return 0;
    case WM_MOVING:
      return HandleMoving(lparam);
    case WM_COMMAND:
    case WM_SYSCOMMAND:
      return HandleCommand(window, message, wparam, lparam);
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
