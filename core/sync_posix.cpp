// SPDX-License-Identifier: MIT
// The sync port on POSIX: a mutex and condition variable make the auto-reset event,
// std::thread the metering thread, CLOCK_MONOTONIC (through steady_clock) the counter.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "core/sync.h"

struct StopEvent {
  std::mutex mutex;
  std::condition_variable signalled;
  bool set = false;
};

StopEvent* CreateStopEvent() { return new (std::nothrow) StopEvent(); }

void SignalStopEvent(StopEvent* event) {
  if (event == nullptr) return;  // like SetEvent on a null handle: fails, nothing happens
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
  }
  event->signalled.notify_one();
}

WaitResult WaitForStopEvent(StopEvent* event, uint32_t timeoutMs) {
  if (event == nullptr) return WaitResult::kFailed;
  std::unique_lock<std::mutex> lock(event->mutex);
  const bool set = event->signalled.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                             [event] { return event->set; });
  if (!set) return WaitResult::kTimeout;
  event->set = false;  // auto-reset: this wait consumes the signal
  return WaitResult::kSignalled;
}

struct MeterThreadHandle {
  std::thread thread;
};

MeterThreadHandle* StartThread(uint32_t (*body)(void*)) {
  MeterThreadHandle* handle = new (std::nothrow) MeterThreadHandle();
  if (handle == nullptr) return nullptr;
  try {
    handle->thread = std::thread([body] { body(nullptr); });
  } catch (const std::system_error&) {
    delete handle;
    return nullptr;
  }
  return handle;
}

void JoinThread(MeterThreadHandle* thread) {
  if (thread == nullptr) return;
  thread->thread.join();
  delete thread;
}

int64_t ReadPerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t ReadPerformanceFrequency() { return 1000000000; }  // nanoseconds

bool EnterThreadApartment() { return false; }  // nothing to join on POSIX
void LeaveThreadApartment() {}
