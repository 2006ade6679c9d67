// SPDX-License-Identifier: MIT
#include "core/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/core_fixtures.h"

namespace {

using fixtures::FakeRing;
using fixtures::LevelVariant;
using fixtures::ReferenceLevel;

constexpr uint32_t kWindowSamples = kLevelWindowBytes / 2;

// Bit patterns, so that -0.0, NaN and the last bit of a float all count.
uint32_t Bits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

#define EXPECT_SAME_FLOAT(actual, expected) \
  EXPECT_EQ(Bits(actual), Bits(expected)) << (actual) << " vs " << (expected)

// Measures `samples` placed so that they end at the read position.
float MeasureWindow(const std::vector<int16_t>& samples, uint32_t readPosition = 44100) {
  FakeRing ring;
  ring.readPosition = readPosition;
  ring.WriteWindowEndingAt(readPosition, samples);
  float level = 123.0f;
  MeasureRingLevel(&ring, &level);
  return level;
}

// The samples the two spans hold, decoded little-endian, an odd trailing byte left out.
std::vector<int16_t> DecodeSpans(const void* span1, uint32_t bytes1, const void* span2,
                                 uint32_t bytes2) {
  std::vector<int16_t> samples;
  for (const auto& [span, bytes] : {std::pair{span1, bytes1}, std::pair{span2, bytes2}}) {
    const uint8_t* p = static_cast<const uint8_t*>(span);
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
      samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(p[i] | (p[i + 1] << 8))));
    }
  }
  return samples;
}

TEST(ReferenceLevel, AgreesWithTheFiguresWorkedOutByHand) {
  // 20 * log10(1.414213 / 32767) and 20 * log10(32767 / 32767 * 1.414213) in these steps.
  EXPECT_NEAR(ReferenceLevel(fixtures::MakeSquare(1, kWindowSamples)), -87.29844, 5e-6);
  EXPECT_NEAR(ReferenceLevel(fixtures::MakeSquare(32767, kWindowSamples)), 3.01030, 5e-6);
}

TEST(MeasureRingLevel, ComputesTheLevelOfKnownSignalsToTheLastBit) {
  struct Case {
    std::string name;
    std::vector<int16_t> samples;
    double approxDb;  // what the signal should read, roughly
    double tolerance;
  };
  std::vector<int16_t> almostOnes = fixtures::MakeConstant(1, kWindowSamples);
  almostOnes[200] = 0;  // mean square 440/441: just below one step squared
  const Case cases[] = {
      {"silence", fixtures::MakeConstant(0, kWindowSamples), -90.0, 0.0},
      {"440 ones and a zero", almostOnes, -90.0, 0.0},
      {"every sample +1 or -1", fixtures::MakeSquare(1, kWindowSamples), -87.29844, 5e-6},
      {"every sample +1", fixtures::MakeConstant(1, kWindowSamples), -87.29844, 5e-6},
      {"every sample -1", fixtures::MakeConstant(-1, kWindowSamples), -87.29844, 5e-6},
      {"full-scale square", fixtures::MakeSquare(32767, kWindowSamples), 3.01030, 5e-6},
      {"most negative sample", fixtures::MakeConstant(-32768, kWindowSamples), 3.0106, 1e-3},
      {"full-scale sine", fixtures::MakeSine(0.0, 1000.0, kWindowSamples), 0.0, 0.01},
      {"sine at -14 dBFS", fixtures::MakeSine(-14.0, 1000.0, kWindowSamples), -14.0, 0.01},
      {"sine at -14 dBFS, other phase", fixtures::MakeSine(-14.0, 1000.0, kWindowSamples, 1.0),
       -14.0, 0.01},
      {"sine at -30 dBFS", fixtures::MakeSine(-30.0, 1000.0, kWindowSamples), -30.0, 0.01},
      {"sine at -60 dBFS", fixtures::MakeSine(-60.0, 1000.0, kWindowSamples), -60.0, 0.1},
      {"sine at 441 Hz, not whole periods", fixtures::MakeSine(-6.0, 441.0, kWindowSamples), -6.0, 0.1},
      {"loud noise", fixtures::MakeNoise(7, 32767, kWindowSamples), -1.76, 0.5},
      {"quiet noise", fixtures::MakeNoise(8, 40, kWindowSamples), -60.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float level = MeasureWindow(c.samples);
    EXPECT_SAME_FLOAT(level, ReferenceLevel(c.samples));
    EXPECT_NEAR(level, c.approxDb, c.tolerance);
  }
}

// Each rounding step is pinned: for every plausible slip there is a signal on which it changes
// the result, and the program must give the result of the stated steps on it.
TEST(MeasureRingLevel, RoundsExactlyAsStatedWhereTheShortcutsDiffer) {
  struct Slip {
    const char* name;
    LevelVariant variant;
  };
  LevelVariant floatProduct;
  floatProduct.floatProduct = true;
  LevelVariant exactSum;
  exactSum.exactSum = true;
  LevelVariant exactRootTwo;
  exactRootTwo.sineFactor = std::sqrt(2.0);
  LevelVariant divisor32768;
  divisor32768.fullScale = 32768.0;
  const Slip slips[] = {{"square as a float product", floatProduct},
                        {"sum kept exact", exactSum},
                        {"exact square root of two", exactRootTwo},
                        {"full scale 32768", divisor32768}};
  for (const Slip& slip : slips) {
    SCOPED_TRACE(slip.name);
    bool found = false;
    for (uint64_t seed = 1; seed < 2000 && !found; ++seed) {
      const std::vector<int16_t> samples = fixtures::MakeNoise(seed, 32767, kWindowSamples);
      const float stated = ReferenceLevel(samples);
      if (Bits(ReferenceLevel(samples, slip.variant)) == Bits(stated)) continue;
      found = true;
      EXPECT_SAME_FLOAT(MeasureWindow(samples), stated);
    }
    ASSERT_TRUE(found) << "no signal tells this slip apart";
  }
}

TEST(MeasureRingLevel, AddsTheFirstSpanBeforeTheSecond) {
  // Rounding after every addition makes the order matter; find a split where it does.
  bool found = false;
  for (uint64_t seed = 1; seed < 2000 && !found; ++seed) {
    const std::vector<int16_t> a = fixtures::MakeNoise(seed, 32767, 241);
    const std::vector<int16_t> b = fixtures::MakeNoise(seed + 100000, 32767, 200);
    std::vector<int16_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    std::vector<int16_t> ba = b;
    ba.insert(ba.end(), a.begin(), a.end());
    if (Bits(ReferenceLevel(ab)) == Bits(ReferenceLevel(ba))) continue;
    found = true;
    FakeRing ring;
    ring.scripted = true;
    ring.scriptSpan1 = a.data();
    ring.scriptBytes1 = 482;
    ring.scriptSpan2 = b.data();
    ring.scriptBytes2 = 400;
    float level = 0.0f;
    MeasureRingLevel(&ring, &level);
    EXPECT_SAME_FLOAT(level, ReferenceLevel(ab));
  }
  ASSERT_TRUE(found);
}

TEST(MeasureRingLevel, LocksTheTenMillisecondsEndingAtTheReadPosition) {
  struct Case {
    uint32_t readPosition;
    uint32_t lockOffset;
    uint32_t bytes1;
    uint32_t bytes2;
    size_t samplesRead;
    bool samplesAligned;  // the window's samples are read as they were written
  };
  const Case cases[] = {
      {0, 87318, 882, 0, 441, true},      // the last 882 bytes of the ring, one span
      {400, 87718, 482, 400, 441, true},  // 241 + 200 samples
      {882, 0, 882, 0, 441, true},
      {44100, 43218, 882, 0, 441, true},
      {881, 88199, 1, 881, 440, false},   // a 1-byte span gives no sample, the other 440
      {883, 1, 882, 0, 441, true},        // odd start address
      {88199, 87317, 882, 0, 441, true},
      {87318, 86436, 882, 0, 441, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("read position " + std::to_string(c.readPosition));
    FakeRing ring;
    // Loud noise everywhere, and a quieter, different signal in the window: a window that is
    // off by as little as one sample reads differently.
    ring.WriteSamples(0, fixtures::MakeNoise(99, 30000, kCaptureRingBytes / 2));
    ring.WriteWindowEndingAt(c.readPosition,
                             fixtures::MakeNoise(c.readPosition + 1, 2000, kWindowSamples));
    ring.readPosition = c.readPosition;
    float level = 0.0f;
    MeasureRingLevel(&ring, &level);

    EXPECT_EQ(ring.positionQueries, 1);
    ASSERT_EQ(ring.locks, 1);
    EXPECT_EQ(ring.lockOffset, c.lockOffset);
    EXPECT_EQ(ring.lockBytes, kLevelWindowBytes);
    EXPECT_EQ(ring.givenBytes1, c.bytes1);
    EXPECT_EQ(ring.givenBytes2, c.bytes2);
    const std::vector<int16_t> seen =
        DecodeSpans(ring.givenSpan1, ring.givenBytes1, ring.givenSpan2, ring.givenBytes2);
    EXPECT_EQ(seen.size(), c.samplesRead);
    EXPECT_SAME_FLOAT(level, ReferenceLevel(seen));
    if (c.samplesAligned) {
      EXPECT_NEAR(level, -26.0, 0.5);  // the window's signal, not the background's
    }

    EXPECT_EQ(ring.unlocks, 1);
    EXPECT_EQ(ring.unlockSpan1, ring.givenSpan1);
    EXPECT_EQ(ring.unlockBytes1, ring.givenBytes1);
    EXPECT_EQ(ring.unlockSpan2, ring.givenSpan2);
    EXPECT_EQ(ring.unlockBytes2, ring.givenBytes2);
  }
}

TEST(MeasureRingLevel, ReadsWhateverSpansTheLockGives) {
  // Samples with a stray byte after them: an odd byte count must leave the stray byte unread.
  const uint8_t first[] = {0x00, 0x40, 0x00, 0xC0, 0x7F, 0x7F};  // 16384, -16384, stray
  const uint8_t second[] = {0x10, 0x27, 0x7F, 0x7F};                // 10000, stray
  alignas(2) uint8_t misaligned[2 * kWindowSamples + 1] = {};
  const std::vector<int16_t> sine = fixtures::MakeSine(-10.0, 1000.0, kWindowSamples);
  std::memcpy(misaligned + 1, sine.data(), 2 * kWindowSamples);

  struct Case {
    const char* name;
    const void* span1;
    uint32_t bytes1;
    const void* span2;
    uint32_t bytes2;
    std::vector<int16_t> expectedSamples;
  };
  const Case cases[] = {
      {"odd byte counts", first, 5, second, 3, {16384, -16384, 10000}},
      {"one byte and nothing", first, 1, nullptr, 0, {}},
      {"one byte each", first, 1, second, 1, {}},
      {"two empty spans", first, 0, second, 0, {}},
      {"all in the second span", nullptr, 0, second, 2, {10000}},
      {"at an odd address", misaligned + 1, 2 * kWindowSamples, nullptr, 0, sine},
      {"more than the window", first, 4, sine.data(), 2 * kWindowSamples,
       [&] {
         std::vector<int16_t> s = {16384, -16384};
         s.insert(s.end(), sine.begin(), sine.end());
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing ring;
    ring.scripted = true;
    ring.scriptSpan1 = c.span1;
    ring.scriptBytes1 = c.bytes1;
    ring.scriptSpan2 = c.span2;
    ring.scriptBytes2 = c.bytes2;
    float level = 5.0f;
    MeasureRingLevel(&ring, &level);
    EXPECT_SAME_FLOAT(level, ReferenceLevel(c.expectedSamples));
    if (c.expectedSamples.empty()) {
      EXPECT_EQ(level, kLevelFloorDb);
    }
    // Unlocked with exactly what the lock gave, even when there was nothing to read.
    EXPECT_EQ(ring.unlocks, 1);
    EXPECT_EQ(ring.unlockSpan1, c.span1);
    EXPECT_EQ(ring.unlockBytes1, c.bytes1);
    EXPECT_EQ(ring.unlockSpan2, c.span2);
    EXPECT_EQ(ring.unlockBytes2, c.bytes2);
  }
}

TEST(MeasureRingLevel, GivesTheFloorAndUnlocksNothingWhenAStepFails) {
  enum class Failure { kNoRing, kPosition, kLock };
  struct Case {
    const char* name;
    Failure failure;
    int positionQueries;
    int locks;
  };
  const Case cases[] = {
      {"no capture buffer", Failure::kNoRing, 0, 0},
      {"position query fails", Failure::kPosition, 1, 0},
      {"lock fails", Failure::kLock, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing ring;
    ring.WriteSamples(0, fixtures::MakeSquare(32767, kCaptureRingBytes / 2));  // loud data
    ring.readPosition = 1000;
    ring.failPosition = (c.failure == Failure::kPosition);
    ring.failLock = (c.failure == Failure::kLock);
    float level = 7.5f;  // must be overwritten
    MeasureRingLevel(c.failure == Failure::kNoRing ? nullptr : &ring, &level);
    EXPECT_EQ(level, kLevelFloorDb);
    EXPECT_EQ(ring.positionQueries, c.positionQueries);
    EXPECT_EQ(ring.locks, c.locks);
    EXPECT_EQ(ring.unlocks, 0);
  }
}

}  // namespace
