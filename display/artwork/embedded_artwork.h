// SPDX-License-Identifier: MIT
// An artwork set embedded by one of the embed*.S files: the face bytes and the needle frames
// back to back, each ended by a 0 entry.
#pragma once
#include <cstdint>

#include "core/scale.h"
#include "display/artwork.h"

// Indexes the frames once, on first use, before any metering thread exists. The data is
// little-endian, as is every target we build for.
class EmbeddedArtwork final : public MeterArtwork {
 public:
  EmbeddedArtwork(FaceGeometry geometry, const uint8_t* face, const uint32_t* needles,
                  const uint32_t* needlesEnd)
      : geometry_(geometry), face_(face) {
    const uint32_t* entry = needles;
    for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
      frames_[i] = entry;
      while (entry < needlesEnd && *entry != 0) ++entry;
      if (entry < needlesEnd) ++entry;  // past the terminating 0
    }
  }
  const uint8_t* FacePixels() const override { return face_; }
  const uint32_t* NeedleFrame(uint32_t index) const override { return frames_[index]; }
  FaceGeometry Geometry() const override { return geometry_; }

 private:
  FaceGeometry geometry_;
  const uint8_t* face_;
  const uint32_t* frames_[kNeedleFrameCount];
};
