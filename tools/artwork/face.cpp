// SPDX-License-Identifier: MIT
#include "face.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "fonts.h"
#include "noise.h"

namespace {

// Colours (red, green, blue, 0..255). Inks are filters multiplied into the paper.
constexpr Rgb kSurroundBlack{0.0, 0.0, 4.0};
constexpr Rgb kPaperWhite{249.0, 247.0, 240.0};
constexpr Rgb kScaleInk{24.0, 23.0, 27.0};
constexpr Rgb kNumeralInk{44.0, 44.0, 48.0};
constexpr Rgb kRedInk{216.0, 73.0, 62.0};
constexpr Rgb kCaseDark{27.0, 27.0, 30.0};
constexpr Rgb kInteriorBlack{12.0, 12.0, 14.0};
constexpr Rgb kInteriorGrey{176.0, 176.0, 173.0};
constexpr Rgb kHumpDark{33.0, 33.0, 36.0};
constexpr Rgb kHumpRim{96.0, 96.0, 100.0};
constexpr Rgb kScrewDark{86.0, 86.0, 90.0};
constexpr Rgb kScrewLight{232.0, 232.0, 234.0};
constexpr Rgb kShadowInk{70.0, 70.0, 74.0};

// Outline of the meter (pixel centres; shapes run half a pixel beyond).
constexpr double kCaseLeftPx = 9.5, kCaseRightPx = 292.5, kCaseTopPx = 14.5, kCaseBottomPx = 177.5;
constexpr double kDialLeftPx = 14.5, kDialRightPx = 288.5, kDialBottomPx = 171.5;
constexpr double kDialCornerPx = 7.0;
constexpr double kCaseCornerPx = 4.0;

// The arched opening over the pivot and what it shows.
constexpr Point kArchCentre = {151.0, 177.0};
constexpr double kArchRadiusPx = 39.0;
// The light grey band: the part of the opening inside this circle, which sits lower than the
// arch, so the near-black band above it is widest at the top.
constexpr Point kGreyBandCentre = {151.0, 186.0};
constexpr double kGreyBandRadiusPx = 38.5;
constexpr double kHumpRadiusPx = 26.0;     // the rim's hump, about the pivot
constexpr double kHumpTopRowPx = 172.0;    // the hump rises from the dark bottom edge

constexpr Point kLeftScrew = {67.0, 142.0};
constexpr Point kRightScrew = {239.0, 142.0};
constexpr double kScrewRadiusPx = 7.0;

// Lettering sizes: em sizes in pixels.
constexpr double kNumeralSizePx = 10.5;
constexpr double kSignSizePx = 6.8;
constexpr double kVuSizePx = 13.0;
constexpr double kVuDistancePx = 162.0;
constexpr double kVuAnglesDeg[] = {-124.0, -54.0};
constexpr double kSmallCapsSizePx = 5.7;

constexpr double kPrintSoftnessPx = 0.33;  // blur of printed ink: slightly soft edges
constexpr double kLensSoftnessPx = 0.38;   // blur of the physical edges

constexpr uint32_t kGrainSeed = 0x5eed0001U;
constexpr uint32_t kSensorSeed = 0x5eed0101U;

// A shape's coverage on the raster, its edges softened by softness_px design pixels.
Plane Shape(const Raster& r, const DrawFunction& draw, double softness_px) {
  Plane plane = RasteriseCoverage(r, draw);
  if (softness_px > 0.0) BlurPlane(plane, softness_px * r.scale);
  return plane;
}

void AddRadialLine(cairo_t* cr, double angle_deg, double from_px, double to_px) {
  const Point a = PointFromPivot(angle_deg, from_px);
  const Point b = PointFromPivot(angle_deg, to_px);
  cairo_move_to(cr, a.x, a.y);
  cairo_line_to(cr, b.x, b.y);
}

double ScaleAngleOfRay(double pivot_angle_deg, double radius_px) {
  return AngleAboutScaleCentreDeg(
      PointFromPivot(pivot_angle_deg, RayToScaleCircle(pivot_angle_deg, radius_px)));
}

double Distance(double x, double y, const Point& p) { return std::hypot(x - p.x, y - p.y); }

// ---- the case ----

Rgb CaseColour(const Site& s) {
  const double x = s.x, y = s.y;
  // A bevel catching the light along the outer edge of each side, brighter on the left.
  const double left = 22.0 * std::exp(-(x - 11.3) * (x - 11.3) / 1.6);
  const double right = 13.0 * std::exp(-(x - 290.7) * (x - 290.7) / 1.6);
  const double top_fade = 1.0 - 0.25 * (1.0 - SmoothStep(14.0, 40.0, y));
  return Add(kCaseDark, Scale(Rgb{1.0, 1.0, 1.05}, (left + right) * top_fade));
}

// The bottom of the case: a dark edge under the dial, then a light lip catching the light.
Rgb LipColour(const Site& s) {
  const double x = s.x, y = s.y;
  const double across = 0.72 + 0.28 * std::cos(Radians((x - 135.0) / 160.0 * 85.0));
  const double lip = 148.0 * std::exp(-std::pow((y - 175.0) / 1.2, 2.0)) * across;
  const double v = 22.0 + lip + 1.2 * ValueNoise(x, y, 4.0, kGrainSeed + 40);
  return {v, v, v * 1.01 + 1.0};
}

// ---- the dial ----

double PaperGrain(const Site& s) {
  const double x = s.x, y = s.y;
  return 1.0 * HashGauss(s.ix, s.iy, kGrainSeed) + 1.3 * ValueNoise(x, y, 2.3, kGrainSeed + 1) +
         1.1 * ValueNoise(x, y, 8.5, kGrainSeed + 2) + 1.0 * ValueNoise(x, y, 33.0, kGrainSeed + 3);
}

Rgb PaperColour(const Site& s) {
  const double x = s.x, y = s.y;
  const double dx = (x - 151.5) / 137.0;
  const double dy = (y - 96.0) / 80.0;
  const double falloff = std::pow(dx * dx + dy * dy, 1.3);
  double shade = 1.0 - 0.085 * falloff;
  shade *= 1.0 - 0.03 * (dx + dy);  // the light comes from the upper left
  shade *= 1.0 + 0.012 * ValueNoise(x, y, 70.0, kGrainSeed + 5);  // uneven lighting
  // The lower edge of the window frame shades the bottom of the dial a little.
  shade *= 1.0 - 0.10 * SmoothStep(163.0, 172.0, y);
  // The shadow of the window frame along the top of the dial, and softly down the sides.
  const double top = 1.0 - SmoothStep(14.0, 29.5, y);
  shade *= 1.0 - 0.40 * std::pow(top, 1.7);
  shade *= 1.0 - 0.10 * (1.0 - SmoothStep(14.0, 20.0, x)) -
           0.10 * (1.0 - SmoothStep(-289.0, -283.0, -x));
  shade *= 1.0 + PaperGrain(s) / 245.0;
  Rgb c = Scale(kPaperWhite, shade);
  c.b -= 2.5 * top + 3.0 * falloff;  // the shaded paper is a touch warmer
  return c;
}

Plane DialShape(const Raster& r) {
  return Shape(r, [](cairo_t* cr) {
    AddRoundedRect(cr, kDialLeftPx, kCaseTopPx, kDialRightPx, kDialBottomPx, kDialCornerPx);
    cairo_fill(cr);
  }, kLensSoftnessPx);
}

Plane ArchShape(const Raster& r) {
  return Shape(r, [](cairo_t* cr) {
    cairo_arc(cr, kArchCentre.x, kArchCentre.y, kArchRadiusPx, 0, 2 * kPi);
    cairo_fill(cr);
  }, kLensSoftnessPx);
}

// ---- the print ----

// The needle angle of the mark for a reading; the marks always include 0 and +3.
double MarkAngleDeg(const std::vector<ScaleMark>& marks, float reading) {
  for (const ScaleMark& m : marks) {
    if (m.reading == reading) return m.angle_deg;
  }
  throw std::runtime_error("no scale mark for the reading " + std::to_string(reading));
}

bool StartsAtBandEdge(const ScaleMark& m) { return m.reading > 0.0f && m.reading < 3.0f; }

Plane ScaleInk(const Raster& r, const std::vector<ScaleMark>& marks) {
  return Shape(r, [&marks](cairo_t* cr) {
    const double zero_deg = MarkAngleDeg(marks, 0.0f);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, 1.1);
    cairo_arc(cr, kScaleCentre.x, kScaleCentre.y, kScaleRadiusPx,
              Radians(ScaleAngleOfRay(kStopStrokeAngleDeg, kScaleRadiusPx) - 0.25),
              Radians(ScaleAngleOfRay(zero_deg, kScaleRadiusPx)));
    cairo_stroke(cr);
    const double at_arc = RayToScaleCircle(kStopStrokeAngleDeg, kScaleRadiusPx);
    cairo_set_line_width(cr, 1.0);
    AddRadialLine(cr, kStopStrokeAngleDeg, at_arc - 2.6, at_arc + 3.2);
    cairo_stroke(cr);
    for (const ScaleMark& m : marks) {
      const double from =
          StartsAtBandEdge(m) ? RayToScaleCircle(m.angle_deg, kRedBandOuterRadiusPx) - 0.4
                              : RayToScaleCircle(m.angle_deg, kScaleRadiusPx) - 0.55;
      cairo_set_line_width(cr, m.labelled ? 1.45 : 1.2);
      AddRadialLine(cr, m.angle_deg, from, m.labelled ? kLongMarkReachPx : kShortMarkReachPx);
      cairo_stroke(cr);
    }
  }, kPrintSoftnessPx);
}

Plane RedBandInk(const Raster& r, const std::vector<ScaleMark>& marks) {
  return Shape(r, [&marks](cairo_t* cr) {
    const double from_deg = MarkAngleDeg(marks, 0.0f);
    const double to_deg = MarkAngleDeg(marks, 3.0f);
    const double inner = kScaleRadiusPx - 0.55;
    cairo_arc(cr, kScaleCentre.x, kScaleCentre.y, kRedBandOuterRadiusPx,
              Radians(ScaleAngleOfRay(from_deg, kRedBandOuterRadiusPx)),
              Radians(ScaleAngleOfRay(to_deg, kRedBandOuterRadiusPx)));
    cairo_arc_negative(cr, kScaleCentre.x, kScaleCentre.y, inner,
                       Radians(ScaleAngleOfRay(to_deg, inner)),
                       Radians(ScaleAngleOfRay(from_deg, inner)));
    cairo_close_path(cr);
    cairo_fill(cr);
  }, kPrintSoftnessPx);
}

// Centres the ink of text on a point.
void AddCentredText(cairo_t* cr, const std::string& text, double cx, double cy) {
  const InkBox box = MeasureText(cr, text);
  AddTextPath(cr, text, cx - box.x - box.width / 2, cy - box.y - box.height / 2);
}

void AddScaleLabel(cairo_t* cr, const ScaleMark& m) {
  const Point c = PointFromPivot(m.angle_deg, kLabelDistancePx);
  SelectTypeface(cr, Typeface::kNumerals, kNumeralSizePx);
  const InkBox digits = MeasureText(cr, m.digits);
  const double pen_x = c.x - digits.x - digits.width / 2;
  const double baseline = c.y - digits.y - digits.height / 2;
  AddTextPath(cr, m.digits, pen_x, baseline);
  if (m.sign == 0) return;
  // The sign hangs left of the numeral, which alone is centred on the mark; a plus is small and
  // raised, a minus sits at mid height.
  const double cap = -digits.y;
  SelectTypeface(cr, Typeface::kNumerals, m.sign > 0 ? kSignSizePx : kNumeralSizePx * 0.9);
  const std::string sign = m.sign > 0 ? "+" : "\xe2\x80\x93";  // en dash as a minus
  const InkBox s = MeasureText(cr, sign);
  const double right = pen_x + digits.x - (m.sign > 0 ? 0.7 : 0.9);
  const double mid = baseline - cap * (m.sign > 0 ? 0.70 : 0.45);
  AddTextPath(cr, sign, right - s.x - s.width, mid - s.y - s.height / 2);
}

Plane NumeralInk(const Raster& r, const std::vector<ScaleMark>& marks) {
  return Shape(r, [&marks](cairo_t* cr) {
    for (const ScaleMark& m : marks) {
      if (m.labelled) AddScaleLabel(cr, m);
    }
    cairo_fill(cr);
  }, kPrintSoftnessPx);
}

Plane VuLetterInk(const Raster& r) {
  return Shape(r, [](cairo_t* cr) {
    SelectTypeface(cr, Typeface::kLetters, kVuSizePx);
    for (double angle : kVuAnglesDeg) {
      const Point c = PointFromPivot(angle, kVuDistancePx);
      cairo_save(cr);
      cairo_translate(cr, c.x, c.y);
      cairo_rotate(cr, Radians(angle + 90.0));  // baseline along the arc
      AddCentredText(cr, "VU", 0.0, 0.0);
      cairo_fill(cr);
      cairo_restore(cr);
    }
  }, kPrintSoftnessPx);
}

Plane LegendInk(const Raster& r) {
  return Shape(r, [](cairo_t* cr) {
    const std::string legend = "Volume Units";
    constexpr double kLeft = 124.0, kRight = 183.0, kTop = 115.0, kBottom = 127.0;
    SelectTypeface(cr, Typeface::kScript, 10.0);
    const InkBox unit = MeasureText(cr, legend);
    const double size = std::min(10.0 * (kRight - kLeft) / unit.width,
                                 10.0 * (kBottom - kTop) / unit.height);
    SelectTypeface(cr, Typeface::kScript, size);
    AddCentredText(cr, legend, (kLeft + kRight) / 2, (kTop + kBottom) / 2);
    cairo_fill(cr);
  }, kPrintSoftnessPx);
}

// Splits UTF-8 text into its characters.
std::vector<std::string> SplitCharacters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) n = 4;
    else if (lead >= 0xE0) n = 3;
    else if (lead >= 0xC0) n = 2;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

enum class Align { kLeft, kRight, kCentre };

// Sets one line of spaced capitals against left, against right, or centred between them.
void AddLetteredLine(cairo_t* cr, const std::string& text, double left, double right,
                     double baseline, Align align) {
  const std::vector<std::string> chars = SplitCharacters(text);
  double natural = 0.0;
  for (const std::string& c : chars) natural += MeasureText(cr, c).advance;
  constexpr double kTrackingPx = 0.5;
  const double width = natural + kTrackingPx * static_cast<double>(chars.size() - 1);
  double x = left;
  if (align == Align::kRight) x = right - width;
  if (align == Align::kCentre) x = (left + right - width) / 2;
  for (const std::string& c : chars) {
    AddTextPath(cr, c, x, baseline);
    x += MeasureText(cr, c).advance + kTrackingPx;
  }
}

// Three lines in a lower corner: the first either side of the screw, the others centred under it.
struct CornerLettering {
  const char* before_screw;
  const char* after_screw;
  const char* second;
  const char* third;
  Point screw;
};

const CornerLettering kCorners[] = {
    {"TYPE", "41-B", "VOLUME INDICATOR", "REF. +4 DBM 1 KHZ", kLeftScrew},
    {"NO.", "3116", "BRIDGING 7.5 K\xce\xa9", "RESPONSE 300 MS", kRightScrew},
};

Plane CornerInk(const Raster& r) {
  return Shape(r, [](cairo_t* cr) {
    SelectTypeface(cr, Typeface::kSmallCaps, kSmallCapsSizePx);
    constexpr double kBaselines[] = {144.0, 154.2, 163.0};
    constexpr double kScrewClearancePx = 3.2;
    for (const CornerLettering& c : kCorners) {
      const double before_end = c.screw.x - kScrewRadiusPx - kScrewClearancePx;
      const double after_start = c.screw.x + kScrewRadiusPx + kScrewClearancePx + 0.8;  // shadow
      AddLetteredLine(cr, c.before_screw, 0.0, before_end, kBaselines[0], Align::kRight);
      AddLetteredLine(cr, c.after_screw, after_start, 0.0, kBaselines[0], Align::kLeft);
      AddLetteredLine(cr, c.second, c.screw.x, c.screw.x, kBaselines[1], Align::kCentre);
      AddLetteredLine(cr, c.third, c.screw.x, c.screw.x, kBaselines[2], Align::kCentre);
    }
    cairo_fill(cr);
  }, kPrintSoftnessPx);
}

// ---- the opening over the pivot ----

Rgb InteriorColour(const Site& s) {
  const double x = s.x, y = s.y;
  const double d = Distance(x, y, kGreyBandCentre);
  const double to_black = SmoothStep(kGreyBandRadiusPx - 2.2, kGreyBandRadiusPx + 0.8, d);
  // The grey surface is lit from above and falls into shadow towards the hump.
  const double near_hump = 1.0 - SmoothStep(kHumpRadiusPx, kHumpRadiusPx + 7.0, Distance(x, y, kPivot));
  const Rgb grey = Scale(kInteriorGrey, 0.98 - 0.25 * near_hump - 0.06 * SmoothStep(145.0, 171.0, y));
  Rgb c = Mix(grey, kInteriorBlack, to_black);
  const double n = 1.0 + 0.8 * ValueNoise(x, y, 3.0, kGrainSeed + 20) / 100.0;
  return Scale(c, n);
}

Rgb HumpColour(const Site& s) {
  const double x = s.x, y = s.y;
  const double d = Distance(x, y, kPivot);
  const double rim = std::exp(-std::pow((d - (kHumpRadiusPx - 0.9)) / 0.75, 2.0));
  const double up = SmoothStep(kPivot.y, kPivot.y - kHumpRadiusPx, y);  // lit from above
  const double left_light = 0.85 + 0.15 * SmoothStep(kPivot.x + 20.0, kPivot.x - 20.0, x);
  Rgb c = Scale(kHumpDark, 0.85 + 0.35 * up);
  c = Mix(c, kHumpRim, rim * (0.35 + 0.65 * up) * left_light);
  return c;
}

Plane HumpShape(const Raster& r) {
  return Shape(r, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, kFaceWidthPx, kHumpTopRowPx);
    cairo_clip(cr);
    cairo_arc(cr, kPivot.x, kPivot.y, kHumpRadiusPx, 0, 2 * kPi);
    cairo_fill(cr);
  }, kLensSoftnessPx);
}

// ---- the screws ----

void PaintScrew(RgbImage& image, const Raster& raster, const Point& centre, double slot_deg) {
  Plane shadow = Shape(raster, [&centre](cairo_t* cr) {
    cairo_arc(cr, centre.x + 0.9, centre.y + 1.3, kScrewRadiusPx + 0.2, 0, 2 * kPi);
    cairo_fill(cr);
  }, 1.2);
  PrintInk(image, shadow, kShadowInk, 0.55);

  const Plane head = Shape(raster, [&centre](cairo_t* cr) {
    cairo_arc(cr, centre.x, centre.y, kScrewRadiusPx, 0, 2 * kPi);
    cairo_fill(cr);
  }, kLensSoftnessPx);
  PaintOver(image, raster, head, [&centre](const Site& s) {
    const double x = s.x, y = s.y;
    const double dx = (x - centre.x) / kScrewRadiusPx;
    const double dy = (y - centre.y) / kScrewRadiusPx;
    const double r = std::sqrt(dx * dx + dy * dy);
    const double light = std::clamp(0.52 - 0.38 * (dx * 0.6 + dy * 0.8), 0.0, 1.0);
    Rgb c = Mix(kScrewDark, kScrewLight, light);
    const double spot = std::exp(-((dx + 0.32) * (dx + 0.32) + (dy + 0.38) * (dy + 0.38)) / 0.07);
    c = Mix(c, Rgb{255, 255, 255}, 0.45 * spot);
    c = Scale(c, 1.0 - 0.38 * SmoothStep(0.72, 1.02, r));  // the rounded rim of the head
    // Fine machining rings.
    c = Scale(c, 1.0 + 0.025 * std::sin(r * 38.0) + 1.6 * HashGauss(s.ix, s.iy, kGrainSeed + 60) / 255);
    return c;
  });

  const double a = Radians(slot_deg);
  const double ux = std::cos(a), uy = std::sin(a);
  const double reach = kScrewRadiusPx - 0.6;
  const Plane slot = Shape(raster, [&](cairo_t* cr) {
    cairo_set_line_width(cr, 1.7);
    cairo_move_to(cr, centre.x - ux * reach, centre.y - uy * reach);
    cairo_line_to(cr, centre.x + ux * reach, centre.y + uy * reach);
    cairo_stroke(cr);
  }, 0.3);
  PaintOver(image, raster, MultiplyPlanes(slot, head), [](const Site&) { return Rgb{34, 34, 38}; }, 0.95);
  // The far wall of the slot catches the light.
  const Plane wall = Shape(raster, [&](cairo_t* cr) {
    cairo_set_line_width(cr, 0.55);
    const double ox = -uy * 0.95, oy = ux * 0.95;
    cairo_move_to(cr, centre.x - ux * (reach - 1.0) + ox, centre.y - uy * (reach - 1.0) + oy);
    cairo_line_to(cr, centre.x + ux * (reach - 1.0) + ox, centre.y + uy * (reach - 1.0) + oy);
    cairo_stroke(cr);
  }, 0.3);
  PaintOver(image, raster, MultiplyPlanes(wall, head), [](const Site&) { return Rgb{200, 200, 204}; },
            0.55);
}

double GlareAt(double x, double y) {
  // A soft reflection in the upper left of the window, above the needle's sweep, and a faint
  // streak across it.
  const double broad = std::exp(-(std::pow((x - 60.0) / 90.0, 2.0) + std::pow((y - 22.0) / 35.0, 2.0)));
  const double u = (x - 40.0) * 0.55 - (y - 20.0);
  const double streak = std::exp(-std::pow((u - 25.0) / 11.0, 2.0)) * SmoothStep(120.0, 30.0, y);
  return 0.06 * broad + 0.02 * streak;
}

}  // namespace

FaceScene PaintFaceScene(const Raster& r, const std::vector<ScaleMark>& marks) {
  FaceScene scene(r);
  RgbImage& image = scene.behind_needle;
  std::fill(image.pixels.begin(), image.pixels.end(), kSurroundBlack);

  const Plane case_shape = Shape(r, [](cairo_t* cr) {
    AddRoundedRect(cr, kCaseLeftPx, kCaseTopPx, kCaseRightPx, kCaseBottomPx, kCaseCornerPx);
    cairo_fill(cr);
  }, kLensSoftnessPx);
  PaintOver(image, r, case_shape, CaseColour);

  const Plane dial = DialShape(r);
  const Plane arch = ArchShape(r);
  PaintOver(image, r, SubtractPlane(dial, arch), PaperColour);

  PrintInk(image, RedBandInk(r, marks), kRedInk, 1.0);
  PrintInk(image, ScaleInk(r, marks), kScaleInk, 0.96);
  PrintInk(image, NumeralInk(r, marks), kNumeralInk, 0.93);
  PrintInk(image, VuLetterInk(r), kScaleInk, 0.95);
  PrintInk(image, LegendInk(r), kScaleInk, 0.92);
  PrintInk(image, CornerInk(r), kNumeralInk, 0.88);

  PaintOver(image, r, MultiplyPlanes(dial, arch), InteriorColour);
  scene.hump = HumpShape(r);
  PaintOver(image, r, scene.hump, HumpColour);
  const Plane lip = Shape(r, [](cairo_t* cr) {
    cairo_rectangle(cr, kCaseLeftPx, kDialBottomPx, kCaseRightPx - kCaseLeftPx, 4.0);
    cairo_fill(cr);
    AddRoundedRect(cr, kCaseLeftPx, kDialBottomPx, kCaseRightPx, kCaseBottomPx, 2.5);
    cairo_fill(cr);
  }, kLensSoftnessPx);
  PaintOver(image, r, MultiplyPlanes(lip, case_shape), LipColour);

  PaintScrew(image, r, kLeftScrew, 28.0);
  PaintScrew(image, r, kRightScrew, -47.0);

  scene.glass = dial;
  return scene;
}

Rgb FinishPixel(const FaceScene& scene, const Site& site, const Rgb& colour) {
  Rgb c = Mix(colour, Rgb{255, 255, 255}, GlareAt(site.x, site.y) * scene.glass.At(site.ix, site.iy));
  // Sensor noise belongs to the pixels, so it is as fine as the raster.
  const double level = std::sqrt(std::max(Luminance(c), 0.0) / 255.0);
  const double n = 0.75 * level * HashGauss(site.ix, site.iy, kSensorSeed);
  c.r += n + 0.25 * level * HashGauss(site.ix, site.iy, kSensorSeed + 1);
  c.g += n;
  c.b += n + 0.25 * level * HashGauss(site.ix, site.iy, kSensorSeed + 2);
  return c;
}
