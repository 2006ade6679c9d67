// Entry point of the tests that need a real X server: starts a private Xvfb (it picks a free
// display itself), runs a QApplication on the xcb platform against it, and stops it by its
// process id. `--xvfb-depth=N` sets the screen's depth (24 unless given).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstring>
#include <string>

#include "tests/unit/private_env_qt.h"
#include "tests/unit/xvfb_qt.h"

namespace {

int g_depth = 24;
constexpr int kDisplayWaitS = 20;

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

// Starts Xvfb with a screen of `depth` bits; gives its pid and display number.
bool StartXvfb(int depth, pid_t* pid, int* display) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  const std::string fd = std::to_string(pipeFds[1]);
  const std::string screen = "800x600x" + std::to_string(depth);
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

void ReadDepthArgument(int argc, char** argv) {
  static const char kFlag[] = "--xvfb-depth=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0) {
      g_depth = std::atoi(argv[i] + sizeof kFlag - 1);
    }
  }
}

}  // namespace

int XvfbDepth() { return g_depth; }

int main(int argc, char** argv) {
  const bool listOnly = ListsTestsOnly(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  if (listOnly) return RUN_ALL_TESTS();
  ReadDepthArgument(argc, argv);
  QTemporaryDir home;
  if (!fixtures::UsePrivateEnvironment(home)) return 2;
  pid_t xvfb = 0;
  int display = -1;
  if (!StartXvfb(g_depth, &xvfb, &display)) {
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
