// SPDX-License-Identifier: MIT
#include "core/level.h"

#include <cmath>
#include <cstring>

// The Level must round bit for bit as written below; -ffast-math lets the compiler reorder,
// contract and approximate these operations.
#if defined(__FAST_MATH__)
#error "core/level.cpp must not be built with -ffast-math"
#endif

namespace {

constexpr double kFullScale = 32767.0;    // not 32768: a sine peaking at 32767 reads 0 dBFS
constexpr float kSineFactor = 1.414213f;  // rounded to single, then used in double
constexpr float kSilenceMeanSquare = 1.0f;
constexpr double kDecibelsPerDecade = 20.0;

// Adds the squares of `count` samples to the running sum, rounding the sum to single precision
// after every addition; each square is exact in double (a float product would round 32767^2).
// The samples may sit at any byte address (a read position can be odd), so each is copied out.
float AddSquares(float sum, const void* samples, uint32_t count) {
  const unsigned char* bytes = static_cast<const unsigned char*>(samples);
  for (uint32_t i = 0; i < count; ++i) {
    int16_t sample = 0;
    std::memcpy(&sample, bytes + 2 * static_cast<size_t>(i), sizeof sample);
    const double s = static_cast<double>(sample);
    sum = static_cast<float>(static_cast<double>(sum) + s * s);
  }
  return sum;
}

float LevelOfMeanSquare(float mean) {
  const float rms = std::sqrt(mean);
  const float a = static_cast<float>(static_cast<double>(rms) / kFullScale *
                                     static_cast<double>(kSineFactor));
  const float g = static_cast<float>(std::log10(static_cast<double>(a)));
  return static_cast<float>(kDecibelsPerDecade * static_cast<double>(g));
}

}  // namespace

float ComputeLevel(const void* samples1, uint32_t count1, const void* samples2,
                   uint32_t count2) {
  float sum = 0.0f;
  sum = AddSquares(sum, samples1, count1);
  sum = AddSquares(sum, samples2, count2);
  const uint32_t n = count1 + count2;
  if (n == 0) return kLevelFloorDb;
  const float mean = sum / static_cast<float>(n);
  if (mean < kSilenceMeanSquare) return kLevelFloorDb;
  return LevelOfMeanSquare(mean);
}

void MeasureRingLevel(CaptureRingPort* ring, float* level) {
  *level = kLevelFloorDb;
  if (ring == nullptr) return;
  uint32_t readPosition = 0;
  if (!ring->GetReadPosition(&readPosition)) return;
  const uint32_t start =
      (readPosition + kCaptureRingBytes - kLevelWindowBytes) % kCaptureRingBytes;
  const void* span1 = nullptr;
  const void* span2 = nullptr;
  uint32_t bytes1 = 0;
  uint32_t bytes2 = 0;
  if (!ring->Lock(start, kLevelWindowBytes, &span1, &bytes1, &span2, &bytes2)) return;
  // The ring holds little-endian samples and every target is little-endian; odd trailing bytes
  // of a span are not read.
  *level = ComputeLevel(span1, bytes1 / 2, span2, bytes2 / 2);
  ring->Unlock(span1, bytes1, span2, bytes2);
}
