// SPDX-License-Identifier: MIT
// The Linux program's entry point: the program's life (app/program.h) over the Qt shell.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QIcon>
#include <memory>
#include <optional>

#include "app/meter_window_qt.h"
#include "app/monitoring.h"
#include "app/program.h"
#include "app/settings.h"
#include "app/settings_store_qt.h"
#include "app/single_instance_qt.h"
#include "app/startup_qt.h"
#include "display/presenter.h"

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

class QtProgramShell final : public ProgramShell {
 public:
  QtProgramShell()
      : store_(SettingsFilePath()),
        instance_(SingleInstance::DefaultSocketPaths(), [this] {
          if (window_ != nullptr) window_->RestoreAndRaise();
        }) {}

  bool InitPicture() override { return InitRenderer(); }
  void ConnectMetering(int64_t counterFrequency) override {
    ConnectMeteringPorts(g_settings, counterFrequency);
  }
  void PrepareWindow() override {}
  SettingsStore& Store() override { return store_; }
  WindowOpening OpenMeterWindow() override {
    switch (instance_.ClaimInstance()) {
      case SingleInstance::Claim::kHandedOver: return WindowOpening::kHandedOver;
      case SingleInstance::Claim::kAlreadyRunning: return WindowOpening::kRefused;
      case SingleInstance::Claim::kFirst:
      case SingleInstance::Claim::kUnguarded: break;
    }
    window_ = std::make_unique<MeterWidget>();
    return WindowOpening::kOpened;
  }
  void StartMonitoring() override { window_->StartMonitoring(); }
  void BuildMenus() override { window_->BuildScaleMenu(); }
  void ShowMeterWindow() override {
    window_->ApplyStoredTopmost();
    window_->show();
    instance_.MarkStartupComplete();  // a later start may bring the window forward from here on
  }
  int RunEventLoop() override { return QApplication::exec(); }
  void CloseMeterWindow() override {
    window_.reset();
    // The window is gone: from here on a new start must run a meter of its own rather than
    // hand over to this one, which is only saving its settings on the way out.
    instance_.Release();
  }
  void ReleasePicture() override { ReleaseRenderer(); }

 private:
  QtSettingsStore store_;
  std::unique_ptr<MeterWidget> window_;
  SingleInstance instance_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> exitCode = RunCommandLineOptions(argc, argv)) return *exitCode;
  PreferXWayland();
  PreferImagesInRequests();
  const std::unique_ptr<QApplication> application = OpenApplicationOrExit(argc, argv);
  ReportCompositorPlacement();
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
  QApplication::setWindowIcon(LoadWindowIcon());

  QtProgramShell shell;
  return RunMeterProgram(shell, g_settings);
}
