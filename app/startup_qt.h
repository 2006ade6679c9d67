// SPDX-License-Identifier: MIT
// What the Linux program does before its meter exists: its own command-line options, and the
// display, which must open or end the program with one line of explanation.
#pragma once
#include <QApplication>
#include <memory>
#include <optional>

// The desktop id shared by the desktop file, the icon, the metainfo and the running program.
inline constexpr char kDesktopId[] = "io.github.quillon.Swingarm";

// Handles --help, --version and usage errors (see app/command_line.h) without opening a
// display or an audio connection. Returns the exit code when the program is to end now, and
// nothing when the meter is to start.
std::optional<int> RunCommandLineOptions(int argc, char** argv);

// The application object, with the display open. When no display can be opened, prints
// "swingarm: cannot open display NAME: set DISPLAY or WAYLAND_DISPLAY" on stderr and ends the
// process with exit code 1 (Qt would abort); when the platform fails for another reason, Qt's
// own messages are printed and the exit code is 1 as well. argc must outlive the application.
std::unique_ptr<QApplication> OpenApplicationOrExit(int& argc, char** argv);

// On Wayland the compositor alone places windows and keeps them above others, so the stored
// position and Always on Top cannot take effect: with the application open on a Wayland
// platform, prints one line on stderr that says so (kCompositorPlacesWindowText).
inline constexpr char kCompositorPlacesWindowText[] =
    "swingarm: on Wayland the window's position and Always on Top are left to the compositor\n";
void ReportCompositorPlacement();
