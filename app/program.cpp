// SPDX-License-Identifier: MIT
#include "app/program.h"

#include "core/metering.h"
#include "core/sync.h"

int RunMeterProgram(ProgramShell& shell, MeterSettings& settings) {
  const int64_t counterFrequency = ReadPerformanceFrequency();
  if (!shell.InitPicture()) return 0;
  shell.ConnectMetering(counterFrequency);
  shell.PrepareWindow();
  // Loaded before the window opens, which is created at the stored position.
  LoadSettings(shell.Store(), settings);
  switch (shell.OpenMeterWindow()) {
    case WindowOpening::kOpened: break;
    // Neither early return saves, so this start leaves the stored settings to the running
    // instance.
    case WindowOpening::kHandedOver: return kHandedOverExitCode;
    case WindowOpening::kRefused: return kRefusedExitCode;
  }
  CreateMeterStopEvent();  // without it every wait fails and each metering thread ends at once
  shell.StartMonitoring();
  // Follows StartMonitoring because the menu items list the monitor's devices.
  shell.BuildMenus();
  shell.ShowMeterWindow();
  const int exitCode = shell.RunEventLoop();
  shell.CloseMeterWindow();
  shell.ReleasePicture();
  SaveSettings(shell.Store(), settings);
  return exitCode;
}
