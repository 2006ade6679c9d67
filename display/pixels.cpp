// SPDX-License-Identifier: MIT
#include "display/pixels.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr size_t kSurfaceBytesPerPixel = 3;
constexpr uint32_t kLowThreeBytes = 0x00FFFFFFu;

uint32_t ConvertPixel(const uint8_t* bgr) {
  return kOpaque | (uint32_t{bgr[2]} << 16) | (uint32_t{bgr[1]} << 8) | bgr[0];
}

uint32_t LoadLittleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

// Converts four pixels (12 bytes: b g r b | g r b g | r b g r) from three 32-bit words rather
// than twelve byte loads: the moves of the picture at twice the size convert four times the
// pixels, on the metering thread.
void ConvertFourPixels(const uint8_t* bgr, uint32_t* target) {
  const uint32_t a = LoadLittleEndian32(bgr);
  const uint32_t b = LoadLittleEndian32(bgr + 4);
  const uint32_t c = LoadLittleEndian32(bgr + 8);
  target[0] = kOpaque | (a & kLowThreeBytes);
  target[1] = kOpaque | (a >> 24) | ((b & 0xFFFFu) << 8);
  target[2] = kOpaque | (b >> 16) | ((c & 0xFFu) << 16);
  target[3] = kOpaque | (c >> 8);
}

// Converts `width` pixels of top-down row y, from column `left`.
void ConvertSurfaceRow(const uint8_t* surface, const FaceGeometry& geometry, int y, int left,
                       int width, uint32_t* target) {
  const size_t row = geometry.height - 1 - static_cast<size_t>(y);  // rows bottom-up
  const uint8_t* source =
      surface + row * geometry.RowBytes() + kSurfaceBytesPerPixel * static_cast<size_t>(left);
  int x = 0;
  for (; x + 4 <= width; x += 4, source += 4 * kSurfaceBytesPerPixel) {
    ConvertFourPixels(source, target + x);
  }
  for (; x < width; ++x, source += kSurfaceBytesPerPixel) target[x] = ConvertPixel(source);
}

}  // namespace

void ConvertSurfaceArea(const uint8_t* surface, const PictureRect& area, uint32_t* target,
                        size_t targetStride, const FaceGeometry& geometry) {
  if (area.IsEmpty()) return;
  for (int y = area.top; y < area.Bottom(); ++y, target += targetStride) {
    ConvertSurfaceRow(surface, geometry, y, area.left, area.width, target);
  }
}

void PackSurfaceArea(const uint8_t* surface, const PictureRect& area, uint32_t* rows,
                     const FaceGeometry& geometry) {
  if (area.IsEmpty()) return;
  ConvertSurfaceArea(surface, area, rows, static_cast<size_t>(area.width), geometry);
}
