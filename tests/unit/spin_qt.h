// SPDX-License-Identifier: MIT
// Event-loop helpers for the Qt platform tests: run the loop until something happens, or for a
// while, so that queued signals, timers and socket notifications get delivered.
#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <functional>

namespace fixtures {

// Runs the event loop until done() or the time is up; true when done.
inline bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs the event loop for `ms` milliseconds.
inline void Spin(int ms) {
  SpinUntil([] { return false; }, ms);
}

}  // namespace fixtures
