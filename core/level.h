// SPDX-License-Identifier: MIT
// Level of the newest 10 ms of a capture ring, in dBFS.
#pragma once
#include <cstdint>

// Ring geometry: one second of 16-bit mono at 44100 Hz.
constexpr uint32_t kCaptureRingBytes = 88200;
constexpr uint32_t kLevelWindowBytes = 882;  // 441 samples, 10 ms
constexpr float kLevelFloorDb = -90.0f;       // silence and missing data

// What the level measurement needs of a capture buffer. The DirectSound capture buffer and the
// PulseAudio monitor's own ring both provide it; tests provide a fake.
class CaptureRingPort {
 public:
  virtual ~CaptureRingPort() = default;
  // Byte offset up to which captured data is complete. False when the position is unknown.
  virtual bool GetReadPosition(uint32_t* position) = 0;
  // Locks `bytes` bytes at `offset`: one span, or two when the range wraps past the ring's end
  // (the second starts at offset 0). False on failure, and then nothing is to be unlocked.
  virtual bool Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
                    const void** span2, uint32_t* bytes2) = 0;
  // Unlocks with exactly the pointers and counts that Lock gave. Failures are ignored.
  virtual void Unlock(const void* span1, uint32_t bytes1, const void* span2, uint32_t bytes2) = 0;
};

// Writes the Level of the 882 bytes that end at the ring's read position: 0.0 for a full-scale
// sine, kLevelFloorDb for silence, a missing ring (nullptr), a failed query or a failed lock.
void MeasureRingLevel(CaptureRingPort* ring, float* level);

// The Level of two runs of signed 16-bit little-endian samples (count1 and count2 samples, at
// any byte address), exactly as MeasureRingLevel computes it for the spans of its window.
float ComputeLevel(const void* samples1, uint32_t count1, const void* samples2,
                   uint32_t count2);
