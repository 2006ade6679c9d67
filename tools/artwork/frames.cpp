#include "frames.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "needle.h"

namespace {

constexpr uint32_t kRowBytes = 912;

uint32_t ByteOffset(int x, int y, int channel) {
  return static_cast<uint32_t>(kFaceHeightPx - 1 - y) * kRowBytes + static_cast<uint32_t>(x) * 3 +
         static_cast<uint32_t>(channel);
}

// A change below this, in 0..255 levels, cannot be seen.
constexpr double kInvisibleChange = 0.75;

bool InsideAllowedPatch(int x, int y) {
  return x >= kAllowedPatch.min_x && x <= kAllowedPatch.max_x && y >= kAllowedPatch.min_y &&
         y <= kAllowedPatch.max_y;
}

double LargestChannelChange(const Rgb& a, const Rgb& b) {
  return std::max({std::fabs(a.r - b.r), std::fabs(a.g - b.g), std::fabs(a.b - b.b)});
}

uint8_t Quantise(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

void StorePixel(std::vector<uint8_t>& bytes, int x, int y, const Rgb& c) {
  const uint32_t o = ByteOffset(x, y, 0);
  bytes[o] = Quantise(c.b);
  bytes[o + 1] = Quantise(c.g);
  bytes[o + 2] = Quantise(c.r);
}

}  // namespace

std::vector<uint8_t> RenderFaceBytes(const FaceScene& scene) {
  std::vector<uint8_t> bytes(kFaceByteCount);
  for (int y = 0; y < kFaceHeightPx; ++y) {
    for (int x = 0; x < kFaceWidthPx; ++x) {
      StorePixel(bytes, x, y, FinishPixel(scene, x, y, scene.behind_needle.At(x, y)));
    }
  }
  return bytes;
}

std::vector<uint8_t> RenderNeedleBytes(const FaceScene& scene, const std::vector<uint8_t>& face,
                                       uint32_t frame) {
  std::vector<uint8_t> bytes = face;
  const NeedleCoverage cover = RasteriseNeedle(FrameAngleDeg(frame));
  for (int y = 0; y < kFaceHeightPx; ++y) {
    for (int x = 0; x < kFaceWidthPx; ++x) {
      const double any = cover.any.At(x, y);
      if (any <= 0.0) continue;
      // The hump of the rim stands in front of the needle.
      const double visible = 1.0 - scene.hump.At(x, y);
      const double loz = std::min(cover.lozenge.At(x, y), any);
      const Rgb needle = Add(Scale(kLozengeColour, loz), Scale(kShaftColour, any - loz));
      const Rgb behind = scene.behind_needle.At(x, y);
      const Rgb c = Add(Scale(behind, 1.0 - any * visible), Scale(needle, visible));
      if (!InsideAllowedPatch(x, y)) {
        // Only the needle's faint fringe may reach past the patch region; it is left out, as
        // rounding could otherwise turn it into a changed byte.
        if (LargestChannelChange(behind, c) > kInvisibleChange) {
          throw std::runtime_error("frame " + std::to_string(frame) + " shows the needle at (" +
                                   std::to_string(x) + ", " + std::to_string(y) + ")");
        }
        continue;
      }
      StorePixel(bytes, x, y, FinishPixel(scene, x, y, c));
    }
  }
  return bytes;
}

std::vector<uint32_t> ListChangedBytes(const std::vector<uint8_t>& face,
                                       const std::vector<uint8_t>& picture) {
  std::vector<uint32_t> entries;
  for (uint32_t offset = 0; offset < kFaceByteCount; ++offset) {
    if (picture[offset] != face[offset]) entries.push_back(offset * 256U + picture[offset]);
  }
  entries.push_back(0);
  return entries;
}

void CheckFrame(const std::vector<uint32_t>& entries, uint32_t frame) {
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    const uint32_t offset = entries[i] >> 8;
    const int y = kFaceHeightPx - 1 - static_cast<int>(offset / kRowBytes);
    const int x = static_cast<int>(offset % kRowBytes) / 3;
    if (entries[i] == 0 || !InsideAllowedPatch(x, y)) {
      throw std::runtime_error("frame " + std::to_string(frame) + " touches pixel (" +
                               std::to_string(x) + ", " + std::to_string(y) + ")");
    }
  }
}
