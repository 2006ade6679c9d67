// SPDX-License-Identifier: MIT
#include "display/wake_channel_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

// Tests a channel that turns Signal() calls into a descriptor poll() can wait on, with Drain()
// taking whatever is pending. Readable() looks at the descriptor without taking anything, so a
// test can see a wake-up and still drain it afterwards. The constant bounds the one wait that
// depends on another thread: poll() returns as soon as the wake-up arrives, so the full time
// passes only when the test fails.
constexpr int kGenerousWaitMs = 5000;

// True when a wake-up is pending on `fd` within `timeoutMs` (0: now).
bool Readable(int fd, int timeoutMs) {
  pollfd watched{fd, POLLIN, 0};
  const int ready = poll(&watched, 1, timeoutMs);
  return ready == 1 && (watched.revents & POLLIN) != 0;
}

TEST(WakeChannelTest, AChannelNotOpenSendsAndTakesNothing) {
  WakeChannel channel;
  EXPECT_EQ(channel.Fd(), -1);
  EXPECT_FALSE(channel.Signal());
  EXPECT_FALSE(channel.Drain());
}

TEST(WakeChannelTest, OpensNonBlockingAndNotInheritedAndOnlyOnce) {
  WakeChannel channel;
  ASSERT_TRUE(channel.Open());
  const int fd = channel.Fd();
  ASSERT_GE(fd, 0);
  // A blocking descriptor would hang the UI thread on a wake-up another drain took first.
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_TRUE(channel.Open());
  EXPECT_EQ(channel.Fd(), fd) << "opening again made a second channel";
}

TEST(WakeChannelTest, WakeUpsSentBeforeADrainArriveAsOne) {
  WakeChannel channel;
  ASSERT_TRUE(channel.Open());
  EXPECT_FALSE(Readable(channel.Fd(), 0)) << "a wake-up pending before any was sent";
  EXPECT_FALSE(channel.Drain());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel.Signal());
  EXPECT_TRUE(Readable(channel.Fd(), 0));
  EXPECT_TRUE(channel.Drain());
  EXPECT_FALSE(Readable(channel.Fd(), 0)) << "the drain left wake-ups behind";
  EXPECT_FALSE(channel.Drain());
  // And the channel works again afterwards.
  ASSERT_TRUE(channel.Signal());
  EXPECT_TRUE(channel.Drain());
}

TEST(WakeChannelTest, AWakeUpFromAnotherThreadEndsAWait) {
  WakeChannel channel;
  ASSERT_TRUE(channel.Open());
  bool sent = false;
  // The signal may come before or after the poll starts, and both must pass, since a wake-up stays
  // pending until drained. The join comes before sent is read, so the plain bool needs no lock.
  std::thread sender([&] { sent = channel.Signal(); });
  const bool woken = Readable(channel.Fd(), kGenerousWaitMs);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_TRUE(woken);
  EXPECT_TRUE(channel.Drain());
}

}  // namespace
