// SPDX-License-Identifier: MIT
// The built-in artwork at twice the size (embed2x.S). An object of its own, so that only a
// program that asks for this set carries its data.
#include "display/artwork.h"
#include "display/artwork/embedded_artwork.h"

extern "C" {
extern const uint8_t swingarm_face_2x_bgr[];
extern const uint32_t swingarm_needles_2x_bin[];
extern const uint32_t swingarm_needles_2x_bin_end[];
}

const MeterArtwork& BuiltInArtwork2x() {
  static const EmbeddedArtwork artwork(kFaceGeometry2x, swingarm_face_2x_bgr,
                                       swingarm_needles_2x_bin, swingarm_needles_2x_bin_end);
  return artwork;
}
