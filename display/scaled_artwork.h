// SPDX-License-Identifier: MIT
// The meter's artwork at a size no set is drawn at (a screen of 1.25 or 1.75 device pixels per
// pixel), made once from a drawn set: the face resampled to the new size, and each needle frame
// made again as the bytes where the resampled picture with that frame differs from the
// resampled face. It is an artwork like the drawn ones, so the composer patches it the same way,
// and the picture it composes for a frame is always the whole picture with that frame resampled,
// whatever frames came before.
//
// Each pixel of the new size is the average of the source area it covers (an area-weighted box
// filter, in exact integer arithmetic): a source pixel reaches only the new pixels that overlap
// it, so a needle frame is remade from those alone.
#pragma once
#include <cstdint>
#include <vector>

#include "core/scale.h"
#include "display/artwork.h"

class ScaledArtwork final : public MeterArtwork {
 public:
  // Makes `source` at width x height pixels. Allocates everything it keeps; false (and empty)
  // when the size is empty, or too large for needle entries' 24-bit offsets.
  bool Build(const MeterArtwork& source, uint32_t width, uint32_t height);
  bool IsBuilt() const { return !face_.empty(); }

  const uint8_t* FacePixels() const override { return face_.data(); }
  const uint32_t* NeedleFrame(uint32_t index) const override {
    return entries_.data() + starts_[index];
  }
  FaceGeometry Geometry() const override { return geometry_; }

 private:
  FaceGeometry geometry_{0, 0};
  std::vector<uint8_t> face_;
  std::vector<uint32_t> entries_;             // every frame's entries, each run ended by 0
  uint32_t starts_[kNeedleFrameCount] = {};  // where each frame's run begins
};
