// SPDX-License-Identifier: MIT
#include "frames.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "needle.h"

namespace {

// Turns the scene into bottom-up blue-green-red bytes, once for the bare face and once per needle
// frame, and reduces a frame to the bytes that changed. A needle frame starts as a copy of the
// face and rewrites only pixels the needle covers, passing them through the same FinishPixel call,
// so a comparison finds nothing elsewhere. ListChangedBytes packs the differences, and CheckFrame
// turns the packed offsets back into pixels to test them against the allowed patch.
uint32_t RowBytes(const Raster& r) { return static_cast<uint32_t>(r.width) * 3; }

size_t ByteCount(const Raster& r) { return size_t{RowBytes(r)} * static_cast<size_t>(r.height); }

uint32_t ByteOffset(const Raster& r, int x, int y, int channel) {
  // Row y = 0 is the top of the picture and lands last in the buffer. At scale 1 a row is 304 * 3
  // = 912 bytes, so pixel (2, 191) starts at byte 6 and pixel (0, 190) at byte 912.
  return static_cast<uint32_t>(r.height - 1 - y) * RowBytes(r) + static_cast<uint32_t>(x) * 3 +
         static_cast<uint32_t>(channel);
}

// A change below this, in 0..255 levels, cannot be seen.
constexpr double kInvisibleChange = 0.75;

bool InsideAllowedPatch(const Raster& r, int x, int y) {
  const int s = r.scale;
  // The upper bounds take in all s raster pixels of the last design pixel: at scale 2, x runs from
  // 54 * 2 = 108 to 249 * 2 + 1 = 499.
  return x >= kAllowedPatch.min_x * s && x <= kAllowedPatch.max_x * s + s - 1 &&
         y >= kAllowedPatch.min_y * s && y <= kAllowedPatch.max_y * s + s - 1;
}

double LargestChannelChange(const Rgb& a, const Rgb& b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

uint8_t Quantise(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

void StorePixel(std::vector<uint8_t>& bytes, const Raster& r, int x, int y, const Rgb& c) {
  const uint32_t o = ByteOffset(r, x, y, 0);
  bytes[o] = Quantise(c.b);
  bytes[o + 1] = Quantise(c.g);
  bytes[o + 2] = Quantise(c.r);
}

}  // namespace

std::vector<uint8_t> RenderFaceBytes(const FaceScene& scene) {
  const Raster& r = scene.raster;
  std::vector<uint8_t> bytes(ByteCount(r));
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      StorePixel(bytes, r, x, y, FinishPixel(scene, r.SiteAt(x, y), scene.behind_needle.At(x, y)));
    }
  }
  return bytes;
}

std::vector<uint8_t> RenderNeedleBytes(const FaceScene& scene, const std::vector<uint8_t>& face,
                                       uint32_t frame) {
  const Raster& r = scene.raster;
  std::vector<uint8_t> bytes = face;
  const NeedleCoverage cover = RasteriseNeedle(r, FrameAngleDeg(frame));
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const double any = cover.any.At(x, y);
      if (any <= 0.0) continue;
      // The hump of the rim stands in front of the needle.
      const double visible = 1.0 - scene.hump.At(x, y);
      // Capping the lozenge at the total coverage keeps the shaft's share, any - loz, from going
      // negative.
      const double loz = std::min(cover.lozenge.At(x, y), any);
      const Rgb needle = Add(Scale(kLozengeColour, loz), Scale(kShaftColour, any - loz));
      const Rgb behind = scene.behind_needle.At(x, y);
      // The needle colour is already weighted by its coverage, so only the visibility is applied
      // here. With coverage 0.5 and a hump of 0.2, the background keeps 0.6 and the needle adds
      // 0.5 * 0.8 = 0.4, which together make 1.
      const Rgb c = Add(Scale(behind, 1.0 - any * visible), Scale(needle, visible));
      if (!InsideAllowedPatch(r, x, y)) {
        // Only the needle's faint fringe may reach past the patch region; it is left out, as
        // rounding could otherwise turn it into a changed byte.
        if (LargestChannelChange(behind, c) > kInvisibleChange) {
          throw std::runtime_error("frame " + std::to_string(frame) + " shows the needle at (" +
                                   std::to_string(x) + ", " + std::to_string(y) + ")");
        }
        continue;
      }
      StorePixel(bytes, r, x, y, FinishPixel(scene, r.SiteAt(x, y), c));
    }
  }
  return bytes;
}

std::vector<uint32_t> ListChangedBytes(const std::vector<uint8_t>& face,
                                       const std::vector<uint8_t>& picture) {
  if (face.size() > (size_t{1} << 24)) throw std::runtime_error("a face too large for 24-bit offsets");
  std::vector<uint32_t> entries;
  for (uint32_t offset = 0; offset < face.size(); ++offset) {
    // The offset fills the upper 24 bits and the new value the lower 8: value 7 at offset 912
    // becomes 912 * 256 + 7 = 233479.
    if (picture[offset] != face[offset]) entries.push_back(offset * 256U + picture[offset]);
  }
  entries.push_back(0);
  return entries;
}

void CheckFrame(const Raster& r, const std::vector<uint32_t>& entries, uint32_t frame) {
  // The last entry is the terminator and is skipped. Writing the test as i + 1 < size keeps an
  // empty list from wrapping around.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    const uint32_t offset = entries[i] >> 8;
    const int y = r.height - 1 - static_cast<int>(offset / RowBytes(r));
    const int x = static_cast<int>(offset % RowBytes(r)) / 3;
    // A 0 before the end means byte 0 changed to value 0, which a reader would take for the
    // terminator.
    if (entries[i] == 0 || !InsideAllowedPatch(r, x, y)) {
      throw std::runtime_error("frame " + std::to_string(frame) + " touches pixel (" +
                               std::to_string(x) + ", " + std::to_string(y) + ")");
    }
  }
}
