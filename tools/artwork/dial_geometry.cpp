// SPDX-License-Identifier: MIT
#include "dial_geometry.h"

#include <cmath>

#include "canvas.h"
#include "core/scale.h"

// Needle angles grow linearly with the frame number, and directions from the pivot are turned into
// points and distances on the face. The pivot and the centre of the scale circle differ, so a
// needle angle must go through the ray's crossing point to become an angle on the circle.
double FrameAngleDeg(uint32_t frame) { return kFrameZeroAngleDeg + kFrameStepDeg * frame; }

Point PointFromPivot(double angle_deg, double distance_px) {
  const double a = Radians(angle_deg);
  return {kPivot.x + distance_px * std::cos(a), kPivot.y + distance_px * std::sin(a)};
}

double RayToScaleCircle(double angle_deg, double radius_px) {
  const double a = Radians(angle_deg);
  const double ux = std::cos(a);
  const double uy = std::sin(a);
  const double wx = kPivot.x - kScaleCentre.x;
  const double wy = kPivot.y - kScaleCentre.y;
  const double wu = wx * ux + wy * uy;
  // The larger root of |w + t * u| = radius_px, ahead of the pivot while that lies inside the
  // circle. Straight up at radius 123 it is 1.1 + 122.998, about 124.1.
  return -wu + std::sqrt(wu * wu - (wx * wx + wy * wy) + radius_px * radius_px);
}

double AngleAboutScaleCentreDeg(const Point& p) {
  return std::atan2(p.y - kScaleCentre.y, p.x - kScaleCentre.x) * 180.0 / kPi;
}

std::vector<ScaleMark> BuildScaleMarks() {
  struct PrintedMark {
    float reading;
    bool labelled;
    const char* digits;
    int sign;
  };
  static const PrintedMark kMarks[] = {
      {-20.0f, true, "20", -1}, {-10.0f, true, "10", -1}, {-7.0f, true, "7", -1},
      {-6.0f, false, "", -1},   {-5.0f, true, "5", -1},   {-4.0f, false, "", -1},
      {-3.0f, true, "3", -1},   {-2.0f, true, "2", -1},   {-1.0f, true, "1", -1},
      {-0.5f, false, "", -1},   {0.0f, true, "0", 0},     {0.5f, false, "", 1},
      {1.0f, true, "1", 1},     {2.0f, true, "2", 1},     {3.0f, true, "3", 1},
  };
  std::vector<ScaleMark> marks;
  for (const PrintedMark& s : kMarks) {
    // Going through the frame puts the mark exactly where the needle stands in that frame.
    const uint32_t frame = LookUpScaleFrame(s.reading);
    marks.push_back({s.reading, s.labelled, s.digits, s.sign, frame, FrameAngleDeg(frame)});
  }
  return marks;
}
