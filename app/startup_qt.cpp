// SPDX-License-Identifier: MIT
#include "app/startup_qt.h"

#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QLatin1String>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings_store_qt.h"

namespace {

// Prints text on `stream`; false (with a line on stderr) when it could not be written whole,
// as when stdout is a full disk or a closed pipe.
bool PrintAll(FILE* stream, const std::string& text) {
  const bool written = std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  if (!written) std::fprintf(stderr, "swingarm: cannot write: %s\n", std::strerror(errno));
  return written;
}

// --- the display ----------------------------------------------------------------------------
//
// Qt's platform plugin reports a display it cannot reach with warnings and then qFatal(),
// which aborts with a core dump. While the application is being constructed, the platform's
// messages are held back; a fatal one ends the process with one line of ours (or, when the
// display was not the cause, with Qt's own messages) and exit code 1. Once the platform is up,
// the held messages go out as they would have, and the previous handler is back.

struct HeldMessage {
  QtMsgType type;
  QByteArray file, function, category;
  int line;
  QString text;
};

struct PlatformStart {
  std::mutex lock;
  bool holding = false;
  QtMessageHandler previous = nullptr;
  std::vector<HeldMessage> held;
  bool displayUnreachable = false;
  QByteArray displayName;
};

PlatformStart& State() {
  static PlatformStart state;
  return state;
}

void Forward(QtMessageHandler handler, const HeldMessage& m) {
  const QMessageLogContext context(m.file.constData(), m.line, m.function.constData(),
                                   m.category.constData());
  handler(m.type, context, m.text);
}

// Notes the display the platform could not connect to, from its warning.
void NoteDisplayFailure(PlatformStart& state, const QByteArray& category, const QString& text) {
  static const QString kXcbPrefix = QStringLiteral("could not connect to display");
  if (category == "qt.qpa.xcb" && text.startsWith(kXcbPrefix)) {
    state.displayUnreachable = true;
    state.displayName = text.mid(kXcbPrefix.size()).trimmed().toLocal8Bit();
  } else if (category.startsWith("qt.qpa.wayland") &&
             text.startsWith(QStringLiteral("Failed to create wl_display"))) {
    state.displayUnreachable = true;
    state.displayName = qgetenv("WAYLAND_DISPLAY");
    if (state.displayName.isEmpty()) state.displayName = QByteArrayLiteral("wayland-0");
  }
}

[[noreturn]] void ExitForFailedPlatform(PlatformStart& state, const HeldMessage& fatal) {
  if (state.displayUnreachable) {
    const QByteArray name = state.displayName.isEmpty() ? QByteArrayLiteral("(none)")
                                                        : state.displayName;
    std::fprintf(stderr, "swingarm: cannot open display %s: set DISPLAY or WAYLAND_DISPLAY\n",
                 name.constData());
  } else {
    for (const HeldMessage& m : state.held) Forward(state.previous, m);
    HeldMessage last = fatal;
    last.type = QtCriticalMsg;  // printed as Qt prints it, but without aborting
    Forward(state.previous, last);
  }
  std::fflush(stderr);
  _exit(1);
}

void HoldPlatformMessages(QtMsgType type, const QMessageLogContext& context,
                          const QString& text) {
  PlatformStart& state = State();
  std::unique_lock<std::mutex> guard(state.lock);
  const QByteArray category(context.category != nullptr ? context.category : "");
  const bool platform = category.startsWith("qt.qpa.");
  if (!state.holding || (type != QtFatalMsg && !platform)) {
    const QtMessageHandler previous = state.previous;
    guard.unlock();
    previous(type, context, text);
    return;
  }
  HeldMessage message{type, QByteArray(context.file), QByteArray(context.function), category,
                      context.line, text};
  if (type == QtFatalMsg) ExitForFailedPlatform(state, message);
  NoteDisplayFailure(state, category, text);
  state.held.push_back(std::move(message));
}

}  // namespace

std::optional<int> RunCommandLineOptions(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine parsed = ParseCommandLine(args);
  switch (parsed.action) {
    case CommandLineAction::kRun:
      return std::nullopt;
    case CommandLineAction::kShowHelp:
      return PrintAll(stdout, HelpText(SettingsFilePath().toStdString())) ? 0 : 1;
    case CommandLineAction::kShowVersion:
      return PrintAll(stdout, VersionText()) ? 0 : 1;
    case CommandLineAction::kUsageError:
      PrintAll(stderr, parsed.error + "\n" + kTryHelpText + "\n");
      return kExitUsage;
  }
  return std::nullopt;
}

std::unique_ptr<QApplication> OpenApplicationOrExit(int& argc, char** argv) {
  PlatformStart& state = State();
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    state.holding = true;
    state.previous = qInstallMessageHandler(HoldPlatformMessages);
  }
  auto application = std::make_unique<QApplication>(argc, argv);
  std::vector<HeldMessage> held;
  QtMessageHandler previous = nullptr;
  {
    const std::lock_guard<std::mutex> guard(state.lock);
    state.holding = false;
    held.swap(state.held);
    previous = state.previous;
  }
  qInstallMessageHandler(previous);
  for (const HeldMessage& m : held) Forward(previous, m);
  return application;
}

void ReportCompositorPlacement() {
  // Qt's Wayland platforms are "wayland" and its variants ("wayland-egl", ...).
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    PrintAll(stderr, kCompositorPlacesWindowText);
  }
}
