// SPDX-License-Identifier: MIT
// Whether a capture is still delivering, judged from its read position over time. A capture
// that stops delivering often goes on reporting success and the position it stopped at
// (DirectSound under Wine once its audio server is gone, a hung or stalled PulseAudio source);
// its data is old, and the needle is to fall to rest instead of holding the last sound.
#pragma once
#include <cstdint>

// How long a position that has moved may stay put before the capture counts as stalled. Well
// above the longest gap between two deliveries (10 to 25 ms here), short enough that the
// needle is at rest within about a second of the audio going away.
constexpr int64_t kCaptureStallMs = 500;

class StallWatch {
 public:
  // Judges positions against `limitMs` (kCaptureStallMs unless a capture delivers in larger
  // steps).
  explicit StallWatch(int64_t limitMs = kCaptureStallMs) : limitMs_(limitMs) {}

  // Notes the read position seen at `nowMs` (any monotonic clock, in milliseconds). False
  // when the capture has stalled: the position has moved since the first reading and has then
  // stayed at one value for limitMs or longer. A position that never moved (a capture that
  // did not start) is not judged: true, so that it is measured where it stands.
  bool NotePosition(uint32_t position, int64_t nowMs);

  // When the position noted last will count as stalled if it stays where it is (a moment
  // already past: it has stalled). False when no moment will: nothing has been noted, or the
  // position has not moved yet.
  bool FindStallMoment(int64_t* momentMs) const;

  // Forgets every reading: the next one starts a new capture's history.
  void Reset();
  void SetLimit(int64_t limitMs) { limitMs_ = limitMs; }

 private:
  int64_t limitMs_;
  bool seen_ = false;     // a position was noted since the last Reset
  bool moved_ = false;    // and it has changed since
  uint32_t last_ = 0;
  int64_t lastChangeMs_ = 0;  // when `last_` was first seen
};
