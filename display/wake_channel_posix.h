// SPDX-License-Identifier: MIT
// A wake-up for the UI thread that any thread can send: sending never blocks and allocates
// nothing, and wake-ups sent before the UI thread takes them arrive as one. The UI thread
// watches Fd() (a QSocketNotifier on it) and takes them with Drain().
#pragma once

class WakeChannel {
 public:
  WakeChannel() = default;
  ~WakeChannel();
  WakeChannel(const WakeChannel&) = delete;
  WakeChannel& operator=(const WakeChannel&) = delete;

  // Makes the channel (non-blocking, not inherited by child processes); true when it is open,
  // also when it already was. On failure errno says why.
  bool Open();
  // Closes the channel when it is open; wake-ups pending in it are dropped.
  void Close();
  // The descriptor that becomes readable while a wake-up is pending; -1 when not open.
  int Fd() const { return fd_; }

  // Sends a wake-up without blocking. False when it was not sent (not open, or the write
  // failed).
  bool Signal();
  // Takes every pending wake-up. False only when none was pending (another drain took it or
  // none was sent); a failed read counts as a wake-up, so that none is ever lost.
  bool Drain();

 private:
  int fd_ = -1;
};
