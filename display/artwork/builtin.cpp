// The built-in artwork: the embedded face picture and needle frames (embed.S).
#include <cstddef>
#include <cstring>

#include "display/artwork.h"
#include "core/scale.h"

extern "C" {
extern const uint8_t swingarm_face_bgr[];
extern const uint8_t swingarm_face_bgr_end[];
extern const uint32_t swingarm_needles_bin[];
extern const uint32_t swingarm_needles_bin_end[];
}

namespace {

// The frames lie back to back, each ended by a 0 entry; index them once, on first use, before
// any metering thread exists. The data is little-endian, as is every target we build for.
class EmbeddedArtwork final : public MeterArtwork {
 public:
  EmbeddedArtwork() {
    const uint32_t* entry = swingarm_needles_bin;
    for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
      frames_[i] = entry;
      while (entry < swingarm_needles_bin_end && *entry != 0) ++entry;
      if (entry < swingarm_needles_bin_end) ++entry;  // past the terminating 0
    }
  }
  const uint8_t* FacePixels() const override { return swingarm_face_bgr; }
  const uint32_t* NeedleFrame(uint32_t index) const override { return frames_[index]; }

 private:
  const uint32_t* frames_[kNeedleFrameCount];
};

}  // namespace

const MeterArtwork& BuiltInArtwork() {
  static const EmbeddedArtwork artwork;
  return artwork;
}
