// SPDX-License-Identifier: MIT
// The program's life, the same on both platforms: its parts brought up in a fixed order, the
// event loop, and the tear-down in the reverse order with the settings saved last. Each step's
// platform calls are the shell's.
#pragma once
#include <cstdint>

#include "app/settings.h"

enum class WindowOpening { kOpened, kHandedOver, kRefused };

// The exit code of a start that found another instance: 0 when it handed over, 1 when it could
// not reach the running one and so did not start a second meter.
constexpr int kHandedOverExitCode = 0;
constexpr int kRefusedExitCode = 1;

// The steps of a shell, in the order RunMeterProgram takes them.
class ProgramShell {
 public:
  virtual ~ProgramShell() = default;
  // The meter's picture: the surface with the face and the needle at rest (InitRenderer).
  // False: the program ends at once.
  virtual bool InitPicture() = 0;
  // Sets the metering core's ports (ConnectMeteringPorts), with the counter frequency that was
  // read before anything else.
  virtual void ConnectMetering(int64_t counterFrequency) = 0;
  // What must exist before the settings are read (the window class on Windows).
  virtual void PrepareWindow() = 0;
  virtual SettingsStore& Store() = 0;
  // Hands over to a running instance (kHandedOver), refuses to run beside one that cannot be
  // reached (kRefused), or creates the main window, hidden, at the stored position (kOpened).
  virtual WindowOpening OpenMeterWindow() = 0;
  virtual void StartMonitoring() = 0;
  // The menus that live as long as the window: the shared Scale submenu, the window menu's
  // items where the window has a menu of its own.
  virtual void BuildMenus() = 0;
  // Shows the window, on top of the others when the settings say so.
  virtual void ShowMeterWindow() = 0;
  // Runs until the window has been closed (monitoring stops as it closes); gives the exit code.
  virtual int RunEventLoop() = 0;
  // What is left of the window after the loop, and the claim to be the running instance.
  virtual void CloseMeterWindow() = 0;
  virtual void ReleasePicture() = 0;
};

// Runs the program over `shell` with `settings` (loaded from and saved to the shell's store).
// Returns the event loop's exit code, 0 when the picture cannot be made or a running instance
// took over, 1 when a running instance could not be reached; the settings are saved only after
// a loop has run.
int RunMeterProgram(ProgramShell& shell, MeterSettings& settings);
