// SPDX-License-Identifier: MIT
// Entry point of the Windows program: the program's life (app/program.h) over the Win32 shell.
#include <windows.h>

#include "app/meter_window_win.h"
#include "app/monitoring.h"
#include "app/program.h"
#include "app/settings.h"
#include "app/settings_store_win.h"
#include "display/presenter_win.h"

namespace {

// Runs until the quit message; a fetch error is skipped. Returns the quit message's code.
int RunMessageLoop() {
  MSG message;
  ZeroMemory(&message, sizeof message);
  // GetMessageA has three outcomes: a positive value for a message, 0 for WM_QUIT and -1 for an
  // error, so a plain truth test would dispatch after an error.
  BOOL fetched;
  while ((fetched = GetMessageA(&message, nullptr, 0, 0)) != 0) {
    if (fetched == -1) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

// Maps the steps of RunMeterProgram onto Win32 calls. It keeps only WinMain's arguments and the
// settings store; the window is reached through MeterWindow().
class WindowsProgramShell final : public ProgramShell {
 public:
  WindowsProgramShell(HINSTANCE instance, int showCommand)
      : instance_(instance), showCommand_(showCommand) {}

  bool InitPicture() override { return InitRenderer(); }
  void ConnectMetering(int64_t counterFrequency) override {
    ConnectMeteringPorts(g_settings, counterFrequency);
  }
  void PrepareWindow() override { RegisterMeterClass(instance_); }
  SettingsStore& Store() override { return store_; }
  WindowOpening OpenMeterWindow() override {
    // There are two outcomes here: a false result is reported as handed over, and this shell does
    // not return kRefused.
    return CreateMeterWindow(instance_) ? WindowOpening::kOpened : WindowOpening::kHandedOver;
  }
  // The leading "::" picks the free function; without it the method would call itself without end.
  void StartMonitoring() override { ::StartMonitoring(); }
  void BuildMenus() override {
    BuildScaleMenu();
    // FALSE asks for this window's own copy of the window menu, which may be changed; TRUE would
    // reset it to the default.
    HMENU windowMenu = GetSystemMenu(MeterWindow(), FALSE);
    if (windowMenu != nullptr) AddMeterMenuItems(windowMenu);
  }
  void ShowMeterWindow() override {
    ShowWindow(MeterWindow(), showCommand_);
    UpdateWindow(MeterWindow());
    if (g_settings.topmost != 0) {
      // The two flags make the zero position and size ignored, so only the stacking order changes.
      SetWindowPos(MeterWindow(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
  }
  int RunEventLoop() override { return RunMessageLoop(); }
  void CloseMeterWindow() override {}  // WM_CLOSE stopped monitoring and destroyed it
  void ReleasePicture() override { ReleaseRenderer(); }

 private:
  HINSTANCE instance_;
  int showCommand_;
  RegistrySettingsStore store_;
};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int showCommand) {
  WindowsProgramShell shell(instance, showCommand);
  return RunMeterProgram(shell, g_settings);
}
