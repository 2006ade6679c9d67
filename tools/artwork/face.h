// The meter face as a photograph: the case, the dial with its print, the screws and the opening
// over the needle's pivot. The needle is drawn between the scene and the photographic finish.
#pragma once
#include <vector>

#include "canvas.h"
#include "dial_geometry.h"

struct FaceScene {
  RgbImage behind_needle{kFaceWidthPx, kFaceHeightPx, Rgb{}};  // all the needle passes over
  Plane hump{kFaceWidthPx, kFaceHeightPx};   // the rim's hump, which stands in front of the needle
  Plane glass{kFaceWidthPx, kFaceHeightPx};  // the area behind the window glass
};

// Paints everything behind the window glass. Fonts must be loaded.
FaceScene PaintFaceScene(const std::vector<ScaleMark>& marks);

// The finish of the photograph over one pixel: the glare of the glass and a little sensor noise.
// Applied to the face and to every needle frame alike, so untouched pixels stay identical.
Rgb FinishPixel(const FaceScene& scene, int x, int y, const Rgb& colour);
