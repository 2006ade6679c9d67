// SPDX-License-Identifier: MIT
// Event-loop helpers for the Qt platform tests: run the loop until something happens, or for a
// while, so that queued signals, timers and socket notifications get delivered.
#pragma once
#include <QAbstractEventDispatcher>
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

// Runs the event loop until it has nothing left to handle at once: every event posted, socket
// notification ready and timer due, and whatever handling them queued in turn. True unless that
// took longer than timeoutMs. A condition seen on the screen may come before the rest of what
// its event set going (a wake-up the handler sent to the UI thread itself): this lets that run.
inline bool SpinUntilIdle(int timeoutMs = 3000) {
  QDeadlineTimer deadline(timeoutMs);
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    if (deadline.hasExpired()) return false;
  }
  return true;
}

}  // namespace fixtures
