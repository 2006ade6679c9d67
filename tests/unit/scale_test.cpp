// SPDX-License-Identifier: MIT
#include "core/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(ScaleTable, IsStrictlyIncreasingAndPinsTheZeroAndMinusOneVuEntries) {
  EXPECT_EQ(ScaleTable[0], -21.79f);
  EXPECT_EQ(ScaleTable[131], 0.0f);
  EXPECT_EQ(ScaleTable[114], -1.000009f);
  EXPECT_LT(ScaleTable[114], -1.0f);
  EXPECT_EQ(ScaleTable[192], 2.9946f);
  for (uint32_t i = 1; i < kNeedleFrameCount; ++i) EXPECT_LT(ScaleTable[i - 1], ScaleTable[i]) << i;
}

TEST(ScaleTable, StepsShrinkSmoothlyWithinEachStretch) {
  // The spacing jumps at 26 and 131 and shrinks steadily in between: a mistyped entry breaks
  // the pattern. Stretches share their end entries.
  const uint32_t stretches[][2] = {{0, 26}, {26, 131}, {131, 192}};
  for (const auto& s : stretches) {
    for (uint32_t i = s[0] + 2; i <= s[1]; ++i) {
      const float before = ScaleTable[i - 1] - ScaleTable[i - 2];
      const float step = ScaleTable[i] - ScaleTable[i - 1];
      EXPECT_LE(step, before + 0.0002f) << "entry " << i;
      EXPECT_GT(step, before * 0.9f) << "entry " << i;
    }
  }
  EXPECT_NEAR(ScaleTable[26] - ScaleTable[25], 0.27f, 0.01f);
  EXPECT_NEAR(ScaleTable[27] - ScaleTable[26], 0.20f, 0.01f);
  EXPECT_NEAR(ScaleTable[131] - ScaleTable[130], 0.0555f, 0.0001f);
  EXPECT_NEAR(ScaleTable[132] - ScaleTable[131], 0.0586f, 0.0001f);
}

TEST(LookUpScaleFrame, SelectsTheLargestEntryNotAboveTheReading) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { float reading; uint32_t frame; };
  const Case cases[] = {
      // The printed marks of the face.
      {-20.0f, 2}, {-10.0f, 27}, {-7.0f, 46}, {-5.0f, 63}, {-3.0f, 85}, {-2.0f, 98},
      {-1.0f, 114}, {0.0f, 131}, {1.0f, 149}, {2.0f, 169}, {3.0f, 192},
      {-6.0f, 54}, {-4.0f, 74}, {-0.5f, 122}, {0.5f, 139},
      // The ends.
      {-76.0f, 0}, {-21.7901f, 0}, {-21.79f, 0}, {-21.0398f, 1}, {2.9946f, 192}, {2.9945f, 191},
      {30.0f, 192}, {-inf, 0}, {inf, 192}, {std::numeric_limits<float>::quiet_NaN(), 0},
      // Either side of 0 VU and of entry 114.
      {-0.01f, 130}, {-0.0555f, 130}, {-0.0556f, 129}, {-0.0f, 131},
      {std::nextafter(0.0f, -1.0f), 130}, {-1.000009f, 114}, {-1.00001f, 113},
  };
  for (const Case& c : cases) EXPECT_EQ(LookUpScaleFrame(c.reading), c.frame) << c.reading;
}

TEST(LookUpScaleFrame, EveryEntrySelectsItsOwnFrame) {
  for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
    EXPECT_EQ(LookUpScaleFrame(ScaleTable[i]), i);
    if (i > 0) {
      EXPECT_EQ(LookUpScaleFrame(std::nextafter(ScaleTable[i], -100.0f)), i - 1);
    }
  }
}

TEST(LookUpScaleFrame, GivesTheLastEntryAScanMatchesForEveryReading) {
  // The reference: scan every entry and remember the last one not above the reading.
  const auto scan = [](float reading) {
    uint32_t frame = 0;
    for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
      if (ScaleTable[i] <= reading) frame = i;
    }
    return frame;
  };
  std::vector<float> readings = {std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest(), -0.0f, 0.0f};
  for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
    float r = ScaleTable[i];
    for (int step = 0; step < 3; ++step) r = std::nextafter(r, -100.0f);
    for (int step = 0; step < 7; ++step, r = std::nextafter(r, 100.0f)) readings.push_back(r);
  }
  for (float r = -25.0f; r < 4.0f; r += 0.001f) readings.push_back(r);
  for (float r : readings) ASSERT_EQ(LookUpScaleFrame(r), scan(r)) << r;
}

// Runs ChooseNeedleTarget tick after tick at a steady level, as the metering thread does, and
// gives the frames drawn until the needle stops moving.
std::vector<uint32_t> Travel(float level, uint32_t k, uint32_t from, int maxTicks = 200) {
  std::vector<uint32_t> frames;
  uint32_t current = from;
  for (int i = 0; i < maxTicks; ++i) {
    const NeedleTarget t = ChooseNeedleTarget(level, k, current);
    if (!t.changed) {
      EXPECT_EQ(t.frame, current);
      break;
    }
    EXPECT_NE(t.frame, current);
    current = t.frame;
    frames.push_back(current);
  }
  return frames;
}

std::vector<uint32_t> Steps(uint32_t from, uint32_t to, uint32_t step) {
  std::vector<uint32_t> frames;
  for (uint32_t f = from; f <= to; f += step) frames.push_back(f);
  return frames;
}

TEST(ChooseNeedleTarget, MovesUpByAtMostFourAndDownByTwo) {
  const float silence = -90.0f;
  struct Case {
    const char* name;
    float level;
    uint32_t k;
    uint32_t from;
    std::vector<uint32_t> frames;
  };
  const Case cases[] = {
      {"silence falls by two", silence, 14, 10, {8, 6, 4, 2, 0}},
      {"from 1 to rest, not below", silence, 14, 1, {0}},
      {"odd frame falls to 1, then rest", silence, 14, 3, {1, 0}},
      {"at rest stays", silence, 14, 0, {}},
      {"pinned right: 4 per tick, 48 ticks", 30.0f, 0, 0, Steps(4, 192, 4)},
      {"to 0 VU: 33 ticks", -14.0f, 14, 0, [] {
         std::vector<uint32_t> f = Steps(4, 128, 4);
         f.push_back(131);
         return f;
       }()},
      {"from the right end to rest: 96 ticks", silence, 0, 192, [] {
         std::vector<uint32_t> f;
         for (int32_t x = 190; x >= 0; x -= 2) f.push_back(static_cast<uint32_t>(x));
         return f;
       }()},
      {"falling one frame undershoots, then rises back", -2.0f, 0, 99, {97, 98}},
      {"falling an even count lands exactly", -2.0f, 0, 102, {100, 98}},
      {"falling an odd count undershoots once", -2.0f, 0, 103, {101, 99, 97, 98}},
      {"a rise of less than four", 0.0f, 0, 129, {131}},
      {"NaN reads as rest", std::numeric_limits<float>::quiet_NaN(), 14, 10, {8, 6, 4, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Travel(c.level, c.k, c.from), c.frames);
  }
  // The worked example: from 100 towards 99 the needle drops to 98, rises to 99 and stays.
  EXPECT_EQ(Travel(-2.95f, 1, 100), (std::vector<uint32_t>{98, 99}));  // reading -1.95: p = 99
}

TEST(ChooseNeedleTarget, ReadsLevelPlusCalibrationStep) {
  struct Case {
    float level;
    uint32_t k;
    uint32_t current;
    NeedleTarget expected;
  };
  const Case cases[] = {
      {-90.0f, 14, 0, {0, false}},       // reading -76
      {-14.0f, 14, 131, {131, false}},   // reading exactly 0.0: 0 VU, no change
      {-20.0f, 20, 131, {131, false}},   // the 0VU = -20dBFS setting
      {-15.0f, 14, 114, {114, false}},   // reading exactly -1.0
      {-15.0f, 14, 116, {114, true}},
      {-14.000001f, 14, 131, {129, true}},  // just below 0.0 reads 130, and the needle falls
      {0.0f, 30, 188, {192, true}},      // a full-scale sine at k = 30 pins the needle
      {3.0103f, 30, 190, {192, true}},
      {0.0f, 0, 131, {131, false}},
      {-0.000001f, 0, 130, {130, false}},  // nearly full scale at k = 0 reads 130, not 131
      {-5.0f, 0, 60, {63, true}},
      {-5.0f, 0, 58, {62, true}},
  };
  for (const Case& c : cases) {
    const NeedleTarget t = ChooseNeedleTarget(c.level, c.k, c.current);
    EXPECT_EQ(t.frame, c.expected.frame) << c.level << " + " << c.k << " from " << c.current;
    EXPECT_EQ(t.changed, c.expected.changed) << c.level << " + " << c.k << " from " << c.current;
  }
}

TEST(ChooseNeedleTarget, ComparesTheReadingRoundedToSinglePrecision) {
  // A Level whose exact sum with k lies just below an entry but rounds up onto it: the needle
  // shows the entry's frame. A lookup of the unrounded sum would show the frame below.
  const uint32_t k = 2;
  const float entry = ScaleTable[170];  // 2.0310
  const float level = static_cast<float>(static_cast<double>(entry) - k - 5e-8);
  ASSERT_LT(static_cast<double>(level) + k, static_cast<double>(entry));
  ASSERT_EQ(level + static_cast<float>(k), entry);
  EXPECT_FALSE(ChooseNeedleTarget(level, k, 170).changed);
  EXPECT_EQ(ChooseNeedleTarget(level, k, 168).frame, 170u);
}

TEST(ChooseNeedleTarget, TakesTheCalibrationStepAsUnsigned) {
  // A step read from a damaged setting is never negative: it reads far above full scale.
  EXPECT_EQ(ChooseNeedleTarget(-90.0f, 0xFFFFFFFFu, 0).frame, 4u);
}

}  // namespace
