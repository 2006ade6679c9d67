// SPDX-License-Identifier: MIT
// Test fixtures for the metering core: a capture ring that can fail or split its window
// anywhere, generated signals and an independent level reference. Shared by the unit tests and
// the benchmarks.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/level.h"
#include "core/metering.h"

namespace fixtures {

constexpr uint32_t kSampleRateHz = 44100;
constexpr double kPi = 3.14159265358979323846;

// A capture ring of kCaptureRingBytes. By default it behaves like a looping capture buffer: the
// lock gives the bytes up to the ring's end and then the rest from offset 0. A test can instead
// script the two spans (any pointers, any byte counts) and make each step fail.
class FakeRing final : public CaptureRingPort {
 public:
  FakeRing() : bytes_(kCaptureRingBytes, 0) {}

  // Ring content.
  uint8_t* Data() { return bytes_.data(); }
  void WriteSamples(uint32_t byteOffset, const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
      const uint16_t bits = static_cast<uint16_t>(samples[i]);
      bytes_[(byteOffset + 2 * i) % kCaptureRingBytes] = static_cast<uint8_t>(bits & 0xFF);
      bytes_[(byteOffset + 2 * i + 1) % kCaptureRingBytes] = static_cast<uint8_t>(bits >> 8);
    }
  }
  // Puts `samples` so that they end exactly at byte `position` (wrapping past the ring's end).
  void WriteWindowEndingAt(uint32_t position, const std::vector<int16_t>& samples) {
    const uint32_t bytes = static_cast<uint32_t>(2 * samples.size());
    WriteSamples((position + kCaptureRingBytes - bytes) % kCaptureRingBytes, samples);
  }

  // Behaviour.
  uint32_t readPosition = 0;
  bool failPosition = false;
  bool failLock = false;
  bool scripted = false;  // when set, Lock gives the spans below
  const void* scriptSpan1 = nullptr;
  uint32_t scriptBytes1 = 0;
  const void* scriptSpan2 = nullptr;
  uint32_t scriptBytes2 = 0;

  // What happened.
  int positionQueries = 0;
  int locks = 0;
  uint32_t lockOffset = 0;
  uint32_t lockBytes = 0;
  const void* givenSpan1 = nullptr;
  uint32_t givenBytes1 = 0;
  const void* givenSpan2 = nullptr;
  uint32_t givenBytes2 = 0;
  int unlocks = 0;
  const void* unlockSpan1 = nullptr;
  uint32_t unlockBytes1 = 0;
  const void* unlockSpan2 = nullptr;
  uint32_t unlockBytes2 = 0;

  bool GetReadPosition(uint32_t* position) override {
    ++positionQueries;
    if (failPosition) return false;
    *position = readPosition;
    return true;
  }

  bool Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
            const void** span2, uint32_t* bytes2) override {
    ++locks;
    lockOffset = offset;
    lockBytes = bytes;
    if (failLock) return false;
    if (scripted) {
      *span1 = scriptSpan1;
      *bytes1 = scriptBytes1;
      *span2 = scriptSpan2;
      *bytes2 = scriptBytes2;
    } else {
      const uint32_t first = bytes < kCaptureRingBytes - offset ? bytes : kCaptureRingBytes - offset;
      *span1 = bytes_.data() + offset;
      *bytes1 = first;
      *span2 = first < bytes ? bytes_.data() : nullptr;
      *bytes2 = bytes - first;
    }
    givenSpan1 = *span1;
    givenBytes1 = *bytes1;
    givenSpan2 = *span2;
    givenBytes2 = *bytes2;
    return true;
  }

  void Unlock(const void* span1, uint32_t bytes1, const void* span2, uint32_t bytes2) override {
    ++unlocks;
    unlockSpan1 = span1;
    unlockBytes1 = bytes1;
    unlockSpan2 = span2;
    unlockBytes2 = bytes2;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A sine of `hz` whose peak is `dbfs` below 32767, rounded to 16-bit samples. 1000 Hz fits ten
// whole periods into a 441-sample window.
inline std::vector<int16_t> MakeSine(double dbfs, double hz, size_t count, double phase = 0.0) {
  const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kSampleRateHz;
    samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * kPi * hz * t + phase)));
  }
  return samples;
}

inline std::vector<int16_t> MakeConstant(int16_t value, size_t count) {
  return std::vector<int16_t>(count, value);
}

// Alternating +v, -v, +v, ...
inline std::vector<int16_t> MakeSquare(int16_t value, size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i % 2 ? -value : value);
  return samples;
}

// Deterministic pseudo-random numbers (a 64-bit LCG), the same on every compiler.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }
  int16_t NextSample(int32_t amplitude) {
    const uint32_t span = static_cast<uint32_t>(2 * amplitude + 1);
    return static_cast<int16_t>(static_cast<int32_t>(Next() % span) - amplitude);
  }

 private:
  uint64_t state_;
};

inline std::vector<int16_t> MakeNoise(uint64_t seed, int32_t amplitude, size_t count) {
  Lcg lcg(seed);
  std::vector<int16_t> samples(count);
  for (int16_t& s : samples) s = lcg.NextSample(amplitude);
  return samples;
}

// How the reference below may deviate, to show which faults a test tells apart.
struct LevelVariant {
  bool floatProduct = false;   // square computed as a float product
  bool exactSum = false;       // sum kept exact instead of rounded to single after each addition
  double sineFactor = static_cast<double>(1.414213f);
  double fullScale = 32767.0;
};

// The Level of a run of samples, computed along a different road from the program's: squares and
// sums in 64-bit integers, each rounding to single precision done by an integer-to-float
// conversion; the float division and square root done in double and rounded once, which gives
// the correctly rounded single result; log10 in long double.
inline float ReferenceLevel(const std::vector<int16_t>& samples, const LevelVariant& v = {}) {
  if (samples.empty()) return kLevelFloorDb;
  float sum = 0.0f;
  int64_t exact = 0;
  for (int16_t s : samples) {
    const int64_t square = static_cast<int64_t>(s) * s;
    if (v.floatProduct) {
      const float fs = static_cast<float>(s);
      const float product = fs * fs;
      sum = static_cast<float>(static_cast<double>(sum) + static_cast<double>(product));
    } else {
      sum = static_cast<float>(static_cast<int64_t>(sum) + square);
    }
    exact += square;
  }
  if (v.exactSum) sum = static_cast<float>(exact);
  const float mean =
      static_cast<float>(static_cast<double>(sum) / static_cast<double>(samples.size()));
  if (mean < 1.0f) return kLevelFloorDb;
  const float rms = static_cast<float>(std::sqrt(static_cast<double>(mean)));
  const double quotient = static_cast<double>(rms) / v.fullScale;
  const float a = static_cast<float>(quotient * v.sineFactor);
  const float g = static_cast<float>(std::log10(static_cast<long double>(a)));
  return static_cast<float>(20.0 * static_cast<double>(g));
}

// A ring with a loud window (a full-scale sine) ending at kLoudEnd and silence ending at
// kQuietEnd. MeasureSwinging points the read position at the loud window while the needle is
// in the left half and at the silent one otherwise, so the needle moves on every tick.
class SwingingRing {
 public:
  static constexpr uint32_t kLoudEnd = 20000;
  static constexpr uint32_t kQuietEnd = 60000;
  SwingingRing() {
    ring.WriteWindowEndingAt(kLoudEnd, MakeSine(0.0, 1000.0, kLevelWindowBytes / 2));
  }
  void Measure(uint32_t currentFrame, float* level) {
    ring.readPosition = currentFrame < 96 ? kLoudEnd : kQuietEnd;
    MeasureRingLevel(&ring, level);
  }
  FakeRing ring;
};

// The metering thread's stop event lives for the whole process, as in the program: every test
// that starts a metering thread asserts this first. True when the event exists.
inline bool EnsureMeterStopEvent() {
  static const bool created = CreateMeterStopEvent();
  return created;
}

}  // namespace fixtures
