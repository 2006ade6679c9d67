#include "app/meter_window_win.h"

#include <mutex>
#include <vector>

#include "app/menu_model.h"
#include "app/menus_win.h"
#include "app/settings.h"
#include "capture/audio_monitor.h"
#include "core/metering.h"
#include "display/artwork.h"
#include "display/composer.h"
#include "display/renderer_win.h"
#include "res/resource.h"

const char kMeterWindowClass[] = "SwingarmClass";

namespace {

constexpr int kInitialWindowWidth = 320;  // outer size before the client area is fitted
constexpr int kInitialWindowHeight = 240;

HWND g_window = nullptr;
CAudioMonitor* g_monitor = nullptr;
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

void SetTitleFromMonitor() {
  const char* name = g_monitor->GetDeviceName(g_monitor->GetCurrentDevice());
  SetWindowTextA(g_window, FormatWindowTitle(name).c_str());
}

MenuDevices DescribeDevices() {
  MenuDevices devices;
  devices.hasMonitor = (g_monitor != nullptr);
  if (g_monitor == nullptr) return devices;
  for (uint32_t i = 0; i < g_monitor->GetDeviceCount(); ++i) {
    devices.names.push_back(g_monitor->GetDeviceName(i));
  }
  devices.current = g_monitor->GetCurrentDevice();
  return devices;
}

// What the command handler needs of this window.
class WindowShell final : public MeterShell {
 public:
  bool HasMonitor() const override { return g_monitor != nullptr; }
  uint32_t DeviceCount() const override { return g_monitor->GetDeviceCount(); }
  uint32_t CurrentDevice() const override { return g_monitor->GetCurrentDevice(); }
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
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    PresentMeter();
  }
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
  return true;
}

HWND MeterWindow() { return g_window; }

void StartMonitoring() {
  StopMonitoring();
  g_monitor = new CAudioMonitor();
  const bool opened = g_monitor->Open(g_settings.device);
  StartMeterThread();
  if (!opened) {
    MessageBoxA(g_window, kCaptureWarningText, kProgramName, MB_ICONWARNING | MB_OK);
  }
  SetTitleFromMonitor();
  HMENU windowMenu = GetSystemMenu(g_window, FALSE);
  if (windowMenu != nullptr) {
    MarkDeviceItem(windowMenu, g_monitor->GetDeviceCount(), g_monitor->GetCurrentDevice());
  }
}

void StopMonitoring() {
  StopMeterThread();
  delete g_monitor;
  g_monitor = nullptr;
}

CAudioMonitor* CurrentMonitor() { return g_monitor; }

void BuildScaleMenu() { g_scaleMenu = CreateScaleMenu(); }

void AddMeterMenuItems(HMENU menu) {
  const bool menuHasItems = GetMenuItemCount(menu) != 0;
  const std::vector<MenuItem> items = BuildMeterMenuItems(DescribeDevices(), g_settings,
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
