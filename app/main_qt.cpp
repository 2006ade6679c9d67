// SPDX-License-Identifier: MIT
// The Linux program's entry point: brings the meter up in a fixed order, runs the event loop,
// and tears down in the reverse order, saving the settings last.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QIcon>
#include <memory>
#include <optional>

#include "app/meter_window_qt.h"
#include "app/settings.h"
#include "app/settings_store_qt.h"
#include "app/single_instance_qt.h"
#include "app/startup_qt.h"
#include "core/metering.h"
#include "display/presenter_qt.h"

namespace {

// Window position and always-on-top need X11: on a Wayland session, use XWayland when it is
// there and the user has not chosen a platform.
void PreferXWayland() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                       qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
  if (wayland) qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
}

// A needle move copies a few thousand pixels to the window. Sent inside the X request they
// cost less than the shared-memory path, whose completion event wakes two of the program's
// threads for every move. The user's own choice stands.
void PreferImagesInRequests() {
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
    qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
  }
}

// The installed theme icon, else the pictures built into the program.
QIcon LoadWindowIcon() {
  QIcon builtIn;
  QDirIterator pictures(QStringLiteral(":/icons/hicolor"), {QStringLiteral("swingarm.png")},
                        QDir::Files, QDirIterator::Subdirectories);
  while (pictures.hasNext()) builtIn.addFile(pictures.next());
  return QIcon::fromTheme(QString::fromLatin1(kDesktopId), builtIn);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> exitCode = RunCommandLineOptions(argc, argv)) return *exitCode;
  PreferXWayland();
  PreferImagesInRequests();
  const std::unique_ptr<QApplication> application = OpenApplicationOrExit(argc, argv);
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
  QApplication::setWindowIcon(LoadWindowIcon());

  if (!InitRenderer()) return 0;
  QtSettingsStore store(SettingsFilePath());
  LoadSettings(store, g_settings);

  std::unique_ptr<MeterWindow> window;
  SingleInstance instance(SingleInstance::DefaultSocketPath(), [&window] {
    if (window != nullptr) window->RestoreAndRaise();
  });
  if (instance.ClaimInstance() == SingleInstance::Claim::kHandedOver) return 0;
  window = std::make_unique<MeterWindow>();

  CreateMeterStopEvent();
  window->StartMonitoring();
  window->BuildScaleMenu();
  window->ApplyStoredTopmost();
  window->show();

  const int exitCode = QApplication::exec();
  window.reset();
  // The window is gone: from here on a new start must run a meter of its own rather than hand
  // over to this one, which is only saving its settings on the way out.
  instance.Release();
  ReleaseRenderer();
  SaveSettings(store, g_settings);
  return exitCode;
}
