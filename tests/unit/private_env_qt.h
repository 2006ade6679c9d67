// SPDX-License-Identifier: MIT
// The private environment the Qt platform tests run in, so that no test reaches the user's own
// runtime folder, settings or audio server.
#pragma once
#include <stdlib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace fixtures {

// Points the runtime folder (owner-only, as a session's is) and the settings folder into
// `home`, and the audio server at a socket that does not exist unless a test starts its own.
// False when the folders cannot be made.
inline bool UsePrivateEnvironment(const QTemporaryDir& home) {
  if (!home.isValid()) return false;
  const QByteArray root = home.path().toLocal8Bit();
  const QByteArray runtime = root + "/runtime";
  const QByteArray config = root + "/config";
  if (!QDir().mkpath(QString::fromLocal8Bit(runtime)) ||
      !QDir().mkpath(QString::fromLocal8Bit(config))) {
    return false;
  }
  QFile::setPermissions(QString::fromLocal8Bit(runtime),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
  setenv("XDG_CONFIG_HOME", config.constData(), 1);
  setenv("PULSE_SERVER", (root + "/no-pulse-server").constData(), 1);
  return true;
}

}  // namespace fixtures
