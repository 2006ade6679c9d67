// SPDX-License-Identifier: MIT
// Entry point of the tests that need a real X server: starts a private Xvfb (it picks a free
// display itself), runs a QApplication on the xcb platform against it, and stops it by its
// process id. `--xvfb-depth=N` sets the screen's depth (24 unless given). `--xvfb-ratios`
// splits the display into four monitors side by side: the first of one device pixel per pixel
// and the second of two, as a laptop beside a 4K screen, then two of 1.25 and 1.75, as desktops
// set to 125 % and 175 %.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/unit/private_env_qt.h"
#include "tests/unit/xcb_request_qt.h"
#include "tests/unit/xvfb_qt.h"

namespace {

int g_depth = 24;
bool g_severalRatios = false;
constexpr int kDisplayWaitS = 20;
constexpr int kMonitorWidth = 800;   // pixels of the X screen, each monitor
constexpr int kMonitorHeight = 600;
constexpr uint32_t kMonitorMillimetres = 200;  // any size: Qt takes the ratios from the names

// Reads the display number Xvfb writes once it accepts clients; -1 on failure.
int ReadDisplayNumber(int fd) {
  std::string text;
  char c = 0;
  alarm(kDisplayWaitS);  // a server that never answers ends the read
  while (read(fd, &c, 1) == 1 && c != '\n') text.push_back(c);
  alarm(0);
  if (text.empty()) return -1;
  return std::atoi(text.c_str());
}

// Starts Xvfb with a screen of `depth` bits, `monitors` monitors wide; gives its pid and
// display number.
bool StartXvfb(int depth, int monitors, pid_t* pid, int* display) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  const std::string fd = std::to_string(pipeFds[1]);
  const std::string screen = std::to_string(kMonitorWidth * monitors) + "x" +
                             std::to_string(kMonitorHeight) + "x" + std::to_string(depth);
  *pid = fork();
  if (*pid < 0) return false;
  if (*pid == 0) {
    close(pipeFds[0]);
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test run that crashes takes its server with it
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  *display = ReadDisplayNumber(pipeFds[0]);
  close(pipeFds[0]);
  return *display >= 0;
}

void StopXvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool ListsTestsOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

void ReadXvfbArguments(int argc, char** argv) {
  static const char kDepthFlag[] = "--xvfb-depth=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kDepthFlag, sizeof kDepthFlag - 1) == 0) {
      g_depth = std::atoi(argv[i] + sizeof kDepthFlag - 1);
    }
    if (std::strcmp(argv[i], "--xvfb-ratios") == 0) g_severalRatios = true;
  }
}

// --- monitors, through the RANDR extension (its xcb library is not part of the build) -------

xcb_extension_t g_randrExtension = {"RANDR", 0};
constexpr uint8_t kRandrQueryVersion = 0;
constexpr uint8_t kRandrGetScreenResourcesCurrent = 25;
constexpr uint8_t kRandrSetMonitor = 43;
constexpr uint32_t kRandrMonitorsVersionMinor = 5;  // monitors came with RANDR 1.5
constexpr size_t kResourcesReplyHeaderBytes = 32;

unsigned int SendRandrRequest(xcb_connection_t* connection, uint8_t opcode, void* request,
                              size_t bytes, bool hasReply) {
  return SendExtensionRequest(connection, &g_randrExtension, opcode, request, bytes, hasReply);
}

// The reply to a request, or nullptr; frees any error.
void* TakeReply(xcb_connection_t* connection, unsigned int sequence) {
  xcb_generic_error_t* error = nullptr;
  void* reply = xcb_wait_for_reply(connection, sequence, &error);
  std::free(error);
  return reply;
}

// The first output of the screen, or XCB_NONE.
uint32_t FirstOutput(xcb_connection_t* connection, xcb_window_t root) {
  struct {
    uint8_t majorOpcode, minorOpcode;
    uint16_t length;
    uint32_t window;
  } request{0, 0, 0, root};
  auto* reply = static_cast<uint8_t*>(TakeReply(
      connection, SendRandrRequest(connection, kRandrGetScreenResourcesCurrent, &request,
                                   sizeof request, true)));
  if (reply == nullptr) return XCB_NONE;
  uint16_t crtcs = 0;
  uint16_t outputs = 0;
  std::memcpy(&crtcs, reply + 16, sizeof crtcs);
  std::memcpy(&outputs, reply + 18, sizeof outputs);
  uint32_t output = XCB_NONE;
  if (outputs > 0) {
    std::memcpy(&output, reply + kResourcesReplyHeaderBytes + 4u * crtcs, sizeof output);
  }
  std::free(reply);
  return output;
}

// Defines a monitor named `name` at column `x` of the screen, made of `output` (XCB_NONE: of
// none). A monitor that takes the screen's output replaces the one the server made for it.
bool SetMonitor(xcb_connection_t* connection, xcb_window_t root, const char* name, int16_t x,
                uint32_t output) {
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  if (atom == nullptr) return false;
  struct {
    uint8_t majorOpcode, minorOpcode;
    uint16_t length;
    uint32_t window;
    uint32_t name;
    uint8_t primary, automatic;
    uint16_t outputCount;
    int16_t x, y;
    uint16_t width, height;
    uint32_t widthMm, heightMm;
    uint32_t output;
  } request{0, 0, 0, root, atom->atom, uint8_t{output != XCB_NONE}, 0,
            uint16_t{output != XCB_NONE}, x, 0, kMonitorWidth, kMonitorHeight,
            kMonitorMillimetres, kMonitorMillimetres, output};
  std::free(atom);
  const size_t bytes = output != XCB_NONE ? sizeof request : sizeof request - sizeof output;
  xcb_generic_error_t* error = xcb_request_check(
      connection, {SendRandrRequest(connection, kRandrSetMonitor, &request, bytes, false)});
  std::free(error);
  return error == nullptr;
}

constexpr int kMonitorsOfRatios = 4;

// Splits the display into the monitors LEFT, RIGHT, AT125 and AT175, and has Qt give them one,
// two, 1.25 and 1.75 device pixels per pixel.
bool SplitIntoRatios(int display) {
  const std::string name = ":" + std::to_string(display);
  xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
  bool done = false;
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    struct {
      uint8_t majorOpcode, minorOpcode;
      uint16_t length;
      uint32_t major, minor;
    } version{0, 0, 0, 1, kRandrMonitorsVersionMinor};
    void* versionReply = TakeReply(
        connection,
        SendRandrRequest(connection, kRandrQueryVersion, &version, sizeof version, true));
    const uint32_t output = versionReply != nullptr ? FirstOutput(connection, root) : XCB_NONE;
    std::free(versionReply);
    done = output != XCB_NONE && SetMonitor(connection, root, "LEFT", 0, output) &&
           SetMonitor(connection, root, "RIGHT", kMonitorWidth, XCB_NONE) &&
           SetMonitor(connection, root, "AT125", 2 * kMonitorWidth, XCB_NONE) &&
           SetMonitor(connection, root, "AT175", 3 * kMonitorWidth, XCB_NONE);
  }
  xcb_disconnect(connection);
  if (done) setenv("QT_SCREEN_SCALE_FACTORS", "LEFT=1;RIGHT=2;AT125=1.25;AT175=1.75", 1);
  return done;
}

}  // namespace

int XvfbDepth() { return g_depth; }

bool XvfbHasSeveralRatios() { return g_severalRatios; }

QPoint XvfbRatioTwoOrigin() { return QPoint(kMonitorWidth, 0); }

QPoint XvfbFractionalRatioOrigin(qreal ratio) {
  return QPoint((ratio == 1.25 ? 2 : 3) * kMonitorWidth, 0);
}

int main(int argc, char** argv) {
  const bool listOnly = ListsTestsOnly(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (listOnly) return RUN_ALL_TESTS();
  ReadXvfbArguments(argc, argv);
  QTemporaryDir home;
  if (!fixtures::UsePrivateEnvironment(home)) return 2;
  pid_t xvfb = 0;
  int display = -1;
  if (!StartXvfb(g_depth, g_severalRatios ? kMonitorsOfRatios : 1, &xvfb, &display) ||
      (g_severalRatios && !SplitIntoRatios(display))) {
    StopXvfb(xvfb);
    return 2;
  }
  setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_XCB_NO_MITSHM", "1", 1);  // as the program runs
  int result = 0;
  {
    QApplication application(argc, argv);
    result = RUN_ALL_TESTS();
  }
  StopXvfb(xvfb);
  return result;
}
