// SPDX-License-Identifier: MIT
// The stall rule both capture monitors share: judged on time, not on how often the position
// is read.
#include "capture/stall_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Reading {
  uint32_t position;
  int64_t atMs;
  bool delivering;  // what NotePosition must say
};

struct Case {
  const char* what;
  std::vector<Reading> readings;
};

constexpr int64_t kLimit = kCaptureStallMs;
constexpr uint32_t kRingEnd = 88200;

TEST(StallWatch, JudgesThePositionOnTime) {
  const Case cases[] = {
      {"a position that never moved is measured however long it stays",
       {{1000, 0, true}, {1000, kLimit, true}, {1000, 10 * kLimit, true}}},
      {"moved, then still for less than the limit",
       {{0, 0, true}, {882, 10, true}, {882, 10 + kLimit - 1, true}}},
      {"moved, then still for the limit: stalled, and it stays so",
       {{0, 0, true}, {882, 10, true}, {882, 10 + kLimit, false}, {882, 10 + 5 * kLimit, false}}},
      {"a stalled capture that moves again delivers, and is judged afresh from there",
       {{0, 0, true},
        {882, 10, true},
        {882, 10 + kLimit, false},
        {1764, 20 + kLimit, true},
        {1764, 20 + 2 * kLimit - 1, true},
        {1764, 20 + 2 * kLimit, false}}},
      {"a move across the ring's end is a move",
       {{kRingEnd - 482, 0, true},
        {400, 10, true},
        {400, 10 + kLimit - 1, true},
        {400, 10 + kLimit, false}}},
      {"two readings far apart: stalled at the second, however few readings there were",
       {{0, 0, true}, {882, 10, true}, {882, 10 + 2 * kLimit, false}}},
      {"the time of a position is when it was first seen, not its last reading",
       {{0, 0, true}, {882, 100, true}, {882, 100 + kLimit / 2, true},
        {882, 100 + kLimit - 1, true}, {882, 100 + kLimit, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StallWatch watch;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      const Reading& r = c.readings[i];
      EXPECT_EQ(watch.NotePosition(r.position, r.atMs), r.delivering)
          << "reading " << i << ": position " << r.position << " at " << r.atMs << " ms";
    }
  }
}

// Read far more often than the metering thread does: still only time counts.
TEST(StallWatch, ManyReadingsWithinTheLimitDoNotStallIt) {
  StallWatch watch;
  ASSERT_TRUE(watch.NotePosition(0, 0));
  ASSERT_TRUE(watch.NotePosition(882, 1));
  for (int64_t t = 1; t < 1 + kLimit; ++t) ASSERT_TRUE(watch.NotePosition(882, t)) << t;
  EXPECT_FALSE(watch.NotePosition(882, 1 + kLimit));
}

TEST(StallWatch, ResetForgetsTheHistoryAndTheLimitCanBeWidened) {
  StallWatch watch;
  ASSERT_TRUE(watch.NotePosition(0, 0));
  ASSERT_TRUE(watch.NotePosition(882, 10));
  ASSERT_FALSE(watch.NotePosition(882, 10 + kLimit));
  watch.Reset();  // a new capture at the same position has not moved yet
  EXPECT_TRUE(watch.NotePosition(882, 20 + kLimit));
  EXPECT_TRUE(watch.NotePosition(882, 20 + 10 * kLimit));

  StallWatch wide(3 * kLimit);
  ASSERT_TRUE(wide.NotePosition(0, 0));
  ASSERT_TRUE(wide.NotePosition(882, 10));
  EXPECT_TRUE(wide.NotePosition(882, 10 + 3 * kLimit - 1));
  wide.SetLimit(kLimit);
  EXPECT_FALSE(wide.NotePosition(882, 10 + 3 * kLimit - 1));
}

// A capture that waits for its data to change instead of reading the position on every tick
// needs the one moment the rule changes its mind by time alone.
TEST(StallWatch, TellsWhenThePositionNotedLastWillCountAsStalled) {
  StallWatch watch;
  int64_t moment = -1;
  EXPECT_FALSE(watch.FindStallMoment(&moment)) << "nothing noted";
  ASSERT_TRUE(watch.NotePosition(0, 0));
  EXPECT_FALSE(watch.FindStallMoment(&moment)) << "not moved yet: it never stalls";
  ASSERT_TRUE(watch.NotePosition(882, 10));
  ASSERT_TRUE(watch.FindStallMoment(&moment));
  EXPECT_EQ(moment, 10 + kLimit);
  EXPECT_TRUE(watch.NotePosition(882, moment - 1));
  EXPECT_FALSE(watch.NotePosition(882, moment));
  int64_t after = -1;
  ASSERT_TRUE(watch.FindStallMoment(&after));
  EXPECT_EQ(after, moment) << "stalled: the moment has passed";
  ASSERT_TRUE(watch.NotePosition(1764, moment + 5));
  ASSERT_TRUE(watch.FindStallMoment(&after));
  EXPECT_EQ(after, moment + 5 + kLimit);
  watch.SetLimit(2 * kLimit);
  ASSERT_TRUE(watch.FindStallMoment(&after));
  EXPECT_EQ(after, moment + 5 + 2 * kLimit);
  watch.Reset();
  EXPECT_FALSE(watch.FindStallMoment(&after));
}

}  // namespace
