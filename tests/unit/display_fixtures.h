// SPDX-License-Identifier: MIT
// Test fixtures for the composer and for the metering core drawing through it: synthetic
// artwork, the picture a frame must give, and the swinging meter of the thread and allocation
// tests and the benchmarks.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/metering.h"
#include "core/sync.h"
#include "display/artwork.h"
#include "display/composer.h"
#include "tests/unit/core_fixtures.h"

namespace fixtures {

// The picture that needle frame `index` drawn on a fresh copy of the face must give, computed
// from the artwork alone.
inline std::vector<uint8_t> PictureWithFrame(const MeterArtwork& artwork, uint32_t index) {
  std::vector<uint8_t> picture(artwork.FacePixels(),
                               artwork.FacePixels() + artwork.Geometry().Bytes());
  for (const uint32_t* e = artwork.NeedleFrame(index); *e != 0; ++e) {
    picture[NeedleEntryOffset(*e)] = NeedleEntryValue(*e);
  }
  return picture;
}

// Artwork for tests: a pseudo-random face (no byte is 0) and 193 needle frames that overlap one
// another, share a common "pivot" area, touch the first and the last byte of the surface, and
// draw some bytes with the value 0.
class SyntheticArtwork final : public MeterArtwork {
 public:
  explicit SyntheticArtwork(uint32_t entriesPerFrame, uint64_t seed = 1) : face_(kFaceBytes) {
    Lcg lcg(seed);
    for (uint8_t& b : face_) b = static_cast<uint8_t>(1 + lcg.Next() % 255);
    frames_.resize(kFrames);
    const uint32_t pivotEntries = entriesPerFrame / 8;
    for (uint32_t i = 0; i < kFrames; ++i) {
      std::vector<uint32_t>& frame = frames_[i];
      // Pivot: the same offsets in every frame, with values that differ from frame to frame.
      for (uint32_t j = 0; j < pivotEntries; ++j) {
        AddEntry(frame, kPivotOffset + 3 * j, lcg);
      }
      // Body: a stroke that moves a little with the index, so neighbouring frames overlap.
      const uint32_t base = (i * 911u) % (kFaceBytes - 4 * entriesPerFrame);
      for (uint32_t j = pivotEntries; j < entriesPerFrame; ++j) {
        AddEntry(frame, base + 2 * j + (lcg.Next() % 3), lcg);
      }
      if (i % 7 == 0) AddEntry(frame, kFaceBytes - 1, lcg);
      if (i % 11 == 0) frame.push_back(0x5Au);  // offset 0 (a 0 value there would end the frame)
      if (i % 5 == 0) frame.push_back(((kPivotOffset + 1) << 8) | 0u);  // draws a 0 byte
      frame.push_back(0);
    }
  }

  const uint8_t* FacePixels() const override { return face_.data(); }
  const uint32_t* NeedleFrame(uint32_t index) const override { return frames_[index].data(); }

  std::vector<uint8_t> ExpectedPicture(uint32_t index) const {
    return PictureWithFrame(*this, index);
  }

  static constexpr uint32_t kFrames = 193;
  static constexpr uint32_t kPivotOffset = 1000;

 private:
  static void AddEntry(std::vector<uint32_t>& frame, uint32_t offset, Lcg& lcg) {
    const uint32_t value = lcg.Next() % 256;
    const uint32_t entry = (offset << 8) | value;
    frame.push_back(entry != 0 ? entry : ((offset << 8) | 1u));
  }

  std::vector<uint8_t> face_;
  std::vector<std::vector<uint32_t>> frames_;
};

// The metering core wired to the composer as the program wires it, set up to swing: the composer
// draws `artwork` on `surface`, the tick measures `swing` and shows each needle move through
// ShowNeedleFrame with `present`, and the calibration step is read from `dbscale`. The ports
// are plain functions, so one SwingingMeter is live at a time.
class SwingingMeter {
 public:
  static constexpr uint32_t kStartDbScale = 14;  // the program's default calibration step

  SwingingMeter(const MeterArtwork& artwork, void (*present)())
      : surface(kFaceBytes), present_(present) {
    live_ = this;
    InitComposer(surface.data(), artwork);
    SetMeteringPorts(
        {MeasureLive, CurrentNeedleFrame, ShowLive, &dbscale, ReadPerformanceFrequency()});
  }
  ~SwingingMeter() { live_ = nullptr; }
  SwingingMeter(const SwingingMeter&) = delete;
  SwingingMeter& operator=(const SwingingMeter&) = delete;

  std::vector<uint8_t> surface;
  SwingingRing swing;
  std::atomic<uint32_t> dbscale{kStartDbScale};

 private:
  static void MeasureLive(float* level) { live_->swing.Measure(CurrentNeedleFrame(), level); }
  static void ShowLive(uint32_t frame) { ShowNeedleFrame(frame, live_->present_); }
  void (*present_)();
  static inline SwingingMeter* live_ = nullptr;
};

}  // namespace fixtures
