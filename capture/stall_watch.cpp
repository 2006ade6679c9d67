// SPDX-License-Identifier: MIT
#include "capture/stall_watch.h"

bool StallWatch::NotePosition(uint32_t position, int64_t nowMs) {
  if (!seen_ || position != last_) {
    // On the first reading seen_ is still false, so it is no move.
    moved_ = moved_ || seen_;
    seen_ = true;
    last_ = position;
    lastChangeMs_ = nowMs;
    return true;
  }
  // With a limit of 500, a change at 1000 passes at 1499 and fails at 1500.
  return !moved_ || nowMs - lastChangeMs_ < limitMs_;
}

bool StallWatch::FindStallMoment(int64_t* momentMs) const {
  if (!moved_) return false;
  *momentMs = lastChangeMs_ + limitMs_;
  return true;
}

void StallWatch::Reset() {
  seen_ = false;
  moved_ = false;
  last_ = 0;
  lastChangeMs_ = 0;
}
