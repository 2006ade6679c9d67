// SPDX-License-Identifier: MIT
#include "app/window_placement.h"

#include <algorithm>
#include <cstddef>

namespace {

int64_t WidthOf(const ScreenRect& r) { return r.right - r.left; }
int64_t HeightOf(const ScreenRect& r) { return r.bottom - r.top; }

ScreenRect OuterRectOf(const WindowFrame& frame) {
  return {frame.x, frame.y, int64_t{frame.x} + frame.width, int64_t{frame.y} + frame.height};
}

// The common part of two rectangles; empty (width or height 0 or less) when they do not meet.
ScreenRect IntersectionOf(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

int64_t OverlapAreaOf(const ScreenRect& a, const ScreenRect& b) {
  const ScreenRect common = IntersectionOf(a, b);
  if (WidthOf(common) <= 0 || HeightOf(common) <= 0) return 0;
  return WidthOf(common) * HeightOf(common);  // at most the window's size: no overflow
}

// Pixels between two rectangles across and down, added; 0 when they touch or overlap.
int64_t GapBetween(const ScreenRect& a, const ScreenRect& b) {
  const int64_t across = std::max({int64_t{0}, b.left - a.right, a.left - b.right});
  const int64_t down = std::max({int64_t{0}, b.top - a.bottom, a.top - b.bottom});
  return across + down;
}

// The area the window overlaps most; when it overlaps none, the nearest; the primary one, then
// the first, among equals.
const WorkArea& ChooseNearestArea(const ScreenRect& window, const std::vector<WorkArea>& areas) {
  size_t best = 0;
  for (size_t i = 1; i < areas.size(); ++i) {
    const int64_t overlap = OverlapAreaOf(window, areas[i].rect);
    const int64_t bestOverlap = OverlapAreaOf(window, areas[best].rect);
    const int64_t gap = GapBetween(window, areas[i].rect);
    const int64_t bestGap = GapBetween(window, areas[best].rect);
    const bool better =
        overlap != bestOverlap ? overlap > bestOverlap
                               : gap != bestGap ? gap < bestGap
                                                : areas[i].primary && !areas[best].primary;
    if (better) best = i;
  }
  return areas[best];
}

// Where a length of `size` starts when centred in [start, end), or at start when it is longer.
int64_t CentreIn(int64_t start, int64_t end, int64_t size) {
  return end - start > size ? start + (end - start - size) / 2 : start;
}

}  // namespace

ScreenRect CaptionBandOf(const WindowFrame& frame) {
  const int32_t bandHeight = std::clamp(frame.captionHeight, int32_t{1},
                                        std::max(frame.height, int32_t{1}));
  return {frame.x, frame.y, int64_t{frame.x} + frame.width, int64_t{frame.y} + bandHeight};
}

bool IsCaptionWithinReach(const WindowFrame& frame, const std::vector<WorkArea>& areas) {
  const ScreenRect band = CaptionBandOf(frame);
  const int64_t needWidth = std::max(int64_t{1}, std::min(kMinGrabWidthPx, WidthOf(band)));
  const int64_t needHeight = std::min(kMinGrabHeightPx, HeightOf(band));
  for (const WorkArea& area : areas) {
    const ScreenRect shown = IntersectionOf(band, area.rect);
    if (WidthOf(shown) >= needWidth && HeightOf(shown) >= needHeight) return true;
  }
  return false;
}

WindowPosition PlaceWindow(const WindowFrame& frame, const std::vector<WorkArea>& areas) {
  if (areas.empty() || IsCaptionWithinReach(frame, areas)) return {frame.x, frame.y, false};
  const ScreenRect target = ChooseNearestArea(OuterRectOf(frame), areas).rect;
  // Inside a work area, whose corners are 32-bit screen positions.
  return {static_cast<int32_t>(CentreIn(target.left, target.right, frame.width)),
          static_cast<int32_t>(CentreIn(target.top, target.bottom, frame.height)), true};
}
