// SPDX-License-Identifier: MIT
// wake_floor: wakes at every 10 ms deadline of CLOCK_MONOTONIC and does nothing else, until it
// is killed. Its CPU time is what any program that ticks 100 times a second pays on this
// machine before doing any work: the benchmark of the running meter reports it next to the
// meter's own.
//
// Usage: wake_floor
#include <time.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr long kPeriodNs = 10L * 1000 * 1000;
constexpr long kNanosecondsPerSecond = 1000L * 1000 * 1000;

void AdvanceDeadline(timespec* deadline) {
  deadline->tv_nsec += kPeriodNs;
  if (deadline->tv_nsec >= kNanosecondsPerSecond) {
    deadline->tv_nsec -= kNanosecondsPerSecond;
    ++deadline->tv_sec;
  }
}

}  // namespace

int main() {
  timespec deadline{};
  if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
    std::perror("wake_floor: clock_gettime");
    return 1;
  }
  for (;;) {
    AdvanceDeadline(&deadline);
    const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    if (error != 0 && error != EINTR) {
      std::fprintf(stderr, "wake_floor: clock_nanosleep failed (%d)\n", error);
      return 1;
    }
  }
}
