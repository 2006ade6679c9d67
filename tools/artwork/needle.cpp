// SPDX-License-Identifier: MIT
#include "needle.h"

#include <algorithm>
#include <cmath>

#include "dial_geometry.h"

namespace {

// Distances along the needle from the pivot, pixels.
constexpr double kStartPx = 18.0;  // hidden under the rim's hump up to about 26
constexpr double kLozengeStartPx = 100.0;
constexpr double kLozengeWidestPx = 106.0;
constexpr double kLozengeEndPx = 113.0;
constexpr double kPointNarrowPx = 125.0;  // the point has narrowed to kPointHalfWidthPx here
constexpr double kTipPx = 126.8;
// Half widths, pixels.
constexpr double kShaftHalfWidthPx = 1.5;
constexpr double kLozengeHalfWidthPx = 5.0;
constexpr double kPointHalfWidthPx = 0.5;

constexpr int kSupersample = 8;
constexpr double kEdgeSoftnessPx = 0.42;
constexpr int kMarginPx = 8;  // around the needle's extent, for the softened edges

// Half width of shaft and point at distance u; negative outside the needle.
double BodyHalfWidth(double u) {
  if (u < kStartPx || u > kTipPx) return -1.0;
  if (u <= kLozengeEndPx) return kShaftHalfWidthPx;
  if (u <= kPointNarrowPx) {
    const double t = (u - kLozengeEndPx) / (kPointNarrowPx - kLozengeEndPx);
    return kShaftHalfWidthPx + (kPointHalfWidthPx - kShaftHalfWidthPx) * t;
  }
  return kPointHalfWidthPx * (kTipPx - u) / (kTipPx - kPointNarrowPx);
}

double LozengeHalfWidth(double u) {
  if (u < kLozengeStartPx || u > kLozengeEndPx) return -1.0;
  if (u <= kLozengeWidestPx) {
    return kLozengeHalfWidthPx * (u - kLozengeStartPx) / (kLozengeWidestPx - kLozengeStartPx);
  }
  return kLozengeHalfWidthPx * (kLozengeEndPx - u) / (kLozengeEndPx - kLozengeWidestPx);
}

}  // namespace

NeedleCoverage RasteriseNeedle(const Raster& r, double angle_deg) {
  NeedleCoverage cover{Plane(r.width, r.height), Plane(r.width, r.height)};
  const double a = Radians(angle_deg);
  const double ux = std::cos(a), uy = std::sin(a);
  const Point tail = PointFromPivot(angle_deg, kStartPx);
  const Point tip = PointFromPivot(angle_deg, kTipPx);
  // The raster pixels of the design pixels the needle's extent spans, and a margin.
  const int margin = kMarginPx * r.scale;
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min(tail.x, tip.x))) * r.scale - margin);
  const int x1 = std::min(r.width - 1, static_cast<int>(std::ceil(std::max(tail.x, tip.x))) * r.scale +
                                           r.scale - 1 + margin);
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min(tail.y, tip.y))) * r.scale - margin);
  const int y1 = std::min(r.height - 1, static_cast<int>(std::ceil(std::max(tail.y, tip.y))) * r.scale +
                                            r.scale - 1 + margin);
  const double per_sample = 1.0 / (kSupersample * kSupersample);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      int inside = 0, in_lozenge = 0;
      for (int sy = 0; sy < kSupersample; ++sy) {
        // Sample positions are multiples of 1/16 raster pixel: exact, at every scale.
        const double py = (y + (sy + 0.5) / kSupersample) / r.scale - 0.5 - kPivot.y;
        for (int sx = 0; sx < kSupersample; ++sx) {
          const double px = (x + (sx + 0.5) / kSupersample) / r.scale - 0.5 - kPivot.x;
          const double u = px * ux + py * uy;
          const double v = std::fabs(-px * uy + py * ux);
          const double loz = LozengeHalfWidth(u);
          if (v <= std::max(BodyHalfWidth(u), loz)) ++inside;
          if (v <= loz) ++in_lozenge;
        }
      }
      cover.any.At(x, y) = inside * per_sample;
      cover.lozenge.At(x, y) = in_lozenge * per_sample;
    }
  }
  BlurPlane(cover.any, kEdgeSoftnessPx * r.scale);
  BlurPlane(cover.lozenge, kEdgeSoftnessPx * r.scale);
  return cover;
}
