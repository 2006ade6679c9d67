// SPDX-License-Identifier: MIT
// Entry point of the Linux platform tests: a QApplication on the offscreen platform, and a
// private runtime, config and audio environment so no test reaches the user's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>

#include "tests/unit/private_env_qt.h"

int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!fixtures::UsePrivateEnvironment(home)) return 2;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  signal(SIGPIPE, SIG_IGN);  // test writers feed fifos whose reader may vanish
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
