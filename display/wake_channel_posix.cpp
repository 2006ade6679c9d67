// SPDX-License-Identifier: MIT
#include "display/wake_channel_posix.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

WakeChannel::~WakeChannel() { Close(); }

void WakeChannel::Close() {
  if (fd_ < 0) return;
  // Linux releases the descriptor even when close reports an error: nothing to retry or tell.
  static_cast<void>(close(fd_));
  fd_ = -1;
}

bool WakeChannel::Open() {
  if (fd_ >= 0) return true;
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd_ >= 0;
}

bool WakeChannel::Signal() {
  if (fd_ < 0) return false;
  const uint64_t one = 1;  // adds to the counter; a read takes the sum
  ssize_t written = 0;
  do {
    written = write(fd_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(sizeof one);
}

bool WakeChannel::Drain() {
  if (fd_ < 0) return false;
  uint64_t count = 0;
  ssize_t got = 0;
  do {
    got = read(fd_, &count, sizeof count);
  } while (got < 0 && errno == EINTR);
  return !(got < 0 && errno == EAGAIN);  // EAGAIN: the counter is zero, nothing was pending
}
