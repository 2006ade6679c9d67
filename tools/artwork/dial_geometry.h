// SPDX-License-Identifier: MIT
// Where things stand on the meter face: the needle pivot, the scale circle, the needle angle of
// every frame and the marks of the scale, each placed at the frame the scale table shows for
// its reading.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Point {
  double x = 0.0;
  double y = 0.0;
};

constexpr int kFaceWidthPx = 304;
constexpr int kFaceHeightPx = 192;

constexpr Point kPivot = {150.4, 178.8};
constexpr Point kScaleCentre = {151.1, 177.7};  // centre of the printed scale circle
constexpr double kScaleRadiusPx = 123.0;        // the thin arc
constexpr double kRedBandOuterRadiusPx = 129.0; // the red band lies from the arc outwards
constexpr double kLongMarkReachPx = 135.0;      // from the pivot
constexpr double kShortMarkReachPx = 132.0;
constexpr double kLabelDistancePx = 143.0;      // label centres, from the pivot
constexpr double kStopStrokeAngleDeg = -138.3;  // just past the rest position

constexpr double kFrameZeroAngleDeg = -137.4;
constexpr double kFrameStepDeg = 0.5;

// Angle of the needle in frame `frame`, degrees, y pointing down (-90 is straight up).
double FrameAngleDeg(uint32_t frame);

// The point at `distance_px` from the pivot in direction `angle_deg`.
Point PointFromPivot(double angle_deg, double distance_px);

// Where the ray from the pivot at angle_deg crosses the circle of `radius_px` about the scale
// centre, as distance from the pivot.
double RayToScaleCircle(double angle_deg, double radius_px);

// Angle about the scale centre of a point.
double AngleAboutScaleCentreDeg(const Point& p);

struct ScaleMark {
  float reading;       // VU
  bool labelled;       // long mark with a numeral, otherwise a short mark
  std::string digits;  // the numeral without its sign
  int sign;            // -1, 0 or +1
  uint32_t frame;      // the frame the scale table shows for the reading
  double angle_deg;    // that frame's needle angle
};

// The fifteen marks, from -20 to +3.
std::vector<ScaleMark> BuildScaleMarks();
