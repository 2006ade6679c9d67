#include "display/pixels.h"

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr size_t kSurfaceBytesPerPixel = 3;

// Converts `width` pixels of top-down row y, from column `left`.
void ConvertSurfaceRow(const uint8_t* surface, const FaceGeometry& geometry, int y, int left,
                       int width, uint32_t* target) {
  const size_t row = geometry.height - 1 - static_cast<size_t>(y);  // rows bottom-up
  const uint8_t* source =
      surface + row * geometry.RowBytes() + kSurfaceBytesPerPixel * static_cast<size_t>(left);
  for (int x = 0; x < width; ++x, source += kSurfaceBytesPerPixel) {
    target[x] = kOpaque | (uint32_t{source[2]} << 16) | (uint32_t{source[1]} << 8) | source[0];
  }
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
