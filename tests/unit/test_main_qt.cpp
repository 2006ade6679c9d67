// Entry point of the Linux platform tests: a QApplication on the offscreen platform, and a
// private runtime, config and audio environment so no test reaches the user's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) return 2;
  const QByteArray root = home.path().toLocal8Bit();
  const QByteArray runtime = root + "/runtime";
  const QByteArray config = root + "/config";
  if (!QDir().mkpath(QString::fromLocal8Bit(runtime)) ||
      !QDir().mkpath(QString::fromLocal8Bit(config))) {
    return 2;
  }
  QFile::setPermissions(QString::fromLocal8Bit(runtime),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
  setenv("XDG_CONFIG_HOME", config.constData(), 1);
  // No audio server unless a test starts its own.
  setenv("PULSE_SERVER", (root + "/no-pulse-server").constData(), 1);
  signal(SIGPIPE, SIG_IGN);  // test writers feed fifos whose reader may vanish
  testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
