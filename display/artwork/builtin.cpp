// SPDX-License-Identifier: MIT
// The built-in artwork: the embedded face picture and needle frames (embed.S).
#include "display/artwork.h"
#include "display/artwork/embedded_artwork.h"

extern "C" {
extern const uint8_t swingarm_face_bgr[];
extern const uint32_t swingarm_needles_bin[];
extern const uint32_t swingarm_needles_bin_end[];
}

const MeterArtwork& BuiltInArtwork() {
  static const EmbeddedArtwork artwork(kFaceGeometry, swingarm_face_bgr, swingarm_needles_bin,
                                       swingarm_needles_bin_end);
  return artwork;
}
