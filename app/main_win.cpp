// Entry point of the Windows program: brings the parts up in order, runs the message loop and
// tears down in the reverse order, saving the settings last.
#include <windows.h>

#include "app/meter_window_win.h"
#include "app/settings.h"
#include "app/settings_store_win.h"
#include "capture/audio_monitor.h"
#include "core/metering.h"
#include "display/renderer_win.h"

namespace {

void MeasureCurrentMonitor(float* level) { CurrentMonitor()->MeasureLevel(level); }

void ConnectMeteringCore() {
  MeteringPorts ports{};
  ports.measureLevel = MeasureCurrentMonitor;
  ports.presentMeter = PresentMeterFromMeteringThread;
  ports.dbscale = &g_settings.dbscale;
  ports.counterFrequency = RendererCounterFrequency();
  SetMeteringPorts(ports);
}

void AddWindowMenuItems() {
  HMENU windowMenu = GetSystemMenu(MeterWindow(), FALSE);
  if (windowMenu != nullptr) AddMeterMenuItems(windowMenu);
}

// Runs until the quit message; a fetch error is skipped. Returns the quit message's code.
int RunMessageLoop() {
  MSG message;
  ZeroMemory(&message, sizeof message);
  BOOL fetched;
  while ((fetched = GetMessageA(&message, nullptr, 0, 0)) != 0) {
    if (fetched == -1) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
  if (!InitRenderer()) return 0;
  ConnectMeteringCore();
  RegisterMeterClass(instance);
  RegistrySettingsStore store;
  LoadSettings(store, g_settings);
  if (!CreateMeterWindow(instance)) return 0;
  CreateMeterStopEvent();  // without it every wait fails and each metering thread ends at once
  StartMonitoring();
  BuildScaleMenu();
  AddWindowMenuItems();
  ShowWindow(MeterWindow(), showCommand);
  UpdateWindow(MeterWindow());
  if (g_settings.topmost != 0) {
    SetWindowPos(MeterWindow(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  const int exitCode = RunMessageLoop();
  ReleaseRenderer();
  SaveSettings(store, g_settings);
  return exitCode;
}
