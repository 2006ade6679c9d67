// SPDX-License-Identifier: MIT
// Needle scale and ballistics: which needle frame shows a Level, and how far the needle may move.
#pragma once
#include <cstdint>

constexpr uint32_t kNeedleFrameCount = 193;  // frames 0..192
constexpr uint32_t kNeedleRestFrame = 0;
constexpr uint32_t kNeedleZeroVuFrame = 131;
constexpr uint32_t kMaxNeedleRiseFrames = 4;  // per tick
constexpr uint32_t kNeedleFallFrames = 2;     // per tick

// Entry i is the lowest reading, in VU, at which frame i is shown; strictly increasing.
extern const float ScaleTable[kNeedleFrameCount];

// The frame the table shows for a reading in VU: the largest index whose entry does not exceed
// it, 0 when none does (a NaN reading included).
uint32_t LookUpScaleFrame(float reading);

struct NeedleTarget {
  uint32_t frame;  // next frame to draw
  bool changed;    // false: leave the surface and the window alone
};

// The next needle frame for a Level (dBFS), calibration step k (a signal at -k dBFS reads 0 VU)
// and the frame now drawn. Pure.
NeedleTarget ChooseNeedleTarget(float level, uint32_t k, uint32_t current);
