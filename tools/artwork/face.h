// SPDX-License-Identifier: MIT
// The meter face as a photograph: the case, the dial with its print, the screws and the opening
// over the needle's pivot. The needle is drawn between the scene and the photographic finish.
#pragma once
#include <vector>

#include "canvas.h"
#include "dial_geometry.h"

// The face's raster at `scale` raster pixels per design pixel: 304x192 at 1, 608x384 at 2.
inline Raster FaceRaster(int scale) { return {kFaceWidthPx * scale, kFaceHeightPx * scale, scale}; }

struct FaceScene {
  explicit FaceScene(const Raster& r)
      : raster(r), behind_needle(r.width, r.height, Rgb{}), hump(r.width, r.height),
        glass(r.width, r.height) {}
  Raster raster;
  RgbImage behind_needle;  // all the needle passes over
  Plane hump;              // the rim's hump, which stands in front of the needle
  Plane glass;             // the area behind the window glass
};

// Paints everything behind the window glass on `raster`. Fonts must be loaded.
FaceScene PaintFaceScene(const Raster& raster, const std::vector<ScaleMark>& marks);

// The finish of the photograph over one pixel: the glare of the glass and a little sensor noise.
// Applied to the face and to every needle frame alike, so untouched pixels stay identical.
Rgb FinishPixel(const FaceScene& scene, const Site& site, const Rgb& colour);
