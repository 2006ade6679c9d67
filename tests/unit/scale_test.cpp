#include "core/scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(ScaleTable, PinsTheZeroAndMinusOneVuEntries) {
  EXPECT_EQ(ScaleTable[131], 0.0f);
  EXPECT_EQ(ScaleTable[114], -1.000009f);
  EXPECT_LT(ScaleTable[114], -1.0f);
  for (uint32_t i = 1; i < kNeedleFrameCount; ++i) EXPECT_LT(ScaleTable[i - 1], ScaleTable[i]) << i;
}

TEST(LookUpScaleFrame, SelectsTheLargestEntryNotAboveTheReading) {
  struct Case { float reading; uint32_t frame; };
  const Case cases[] = {
      {-20.0f, 2}, {-10.0f, 27}, {-7.0f, 46}, {-6.0f, 54}, {-5.0f, 63}, {-4.0f, 74},
      {-3.0f, 85}, {-2.0f, 98}, {-1.0f, 114}, {-0.5f, 122}, {0.0f, 131}, {0.5f, 139},
      {1.0f, 149}, {2.0f, 169}, {3.0f, 192}, {-76.0f, 0}, {-21.7901f, 0}, {-21.79f, 0},
      {-0.01f, 130}, {30.0f, 192}, {2.9946f, 192}, {2.9945f, 191}, {NAN, 0},
      {-INFINITY, 0}, {INFINITY, 192},
  };
  for (const Case& c : cases) EXPECT_EQ(LookUpScaleFrame(c.reading), c.frame) << c.reading;
}

// Runs ChooseNeedleTarget tick after tick at a steady level, as the metering thread does.
std::vector<uint32_t> Travel(float level, uint32_t k, uint32_t from, int ticks) {
  std::vector<uint32_t> frames;
  uint32_t current = from;
  for (int i = 0; i < ticks; ++i) {
    const NeedleTarget t = ChooseNeedleTarget(level, k, current);
    if (!t.changed) {
      EXPECT_EQ(t.frame, current);
      break;
    }
    current = t.frame;
    frames.push_back(current);
  }
  return frames;
}

TEST(ChooseNeedleTarget, RisesByAtMostFourAndFallsByTwo) {
  EXPECT_EQ(Travel(-90.0f, 14, 10, 20), (std::vector<uint32_t>{8, 6, 4, 2, 0}));
  EXPECT_EQ(Travel(-90.0f, 14, 1, 20), (std::vector<uint32_t>{0}));
  EXPECT_EQ(Travel(-90.0f, 14, 3, 20), (std::vector<uint32_t>{1, 0}));
  EXPECT_TRUE(Travel(-90.0f, 14, 0, 20).empty());
  const std::vector<uint32_t> toTop = Travel(30.0f, 0, 0, 100);
  ASSERT_EQ(toTop.size(), 48u);
  for (size_t i = 0; i < toTop.size(); ++i) EXPECT_EQ(toTop[i], 4 * (i + 1));
}

}  // namespace
