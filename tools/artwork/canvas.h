// SPDX-License-Identifier: MIT
// Pixel grids the generator paints in: coverage planes and colour images of doubles, and the
// cairo rasterisation of shapes into coverage. Shapes are placed in design units, the pixels of
// the face at its own size; a raster renders them `scale` times finer.
#pragma once
#include <cairo.h>

#include <functional>
#include <vector>

struct Plane {
  int width = 0;
  int height = 0;
  std::vector<double> values;

  Plane() = default;
  Plane(int w, int h, double fill = 0.0);
  double& At(int x, int y) { return values[Index(x, y)]; }
  double At(int x, int y) const { return values[Index(x, y)]; }

 private:
  size_t Index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  }
};

// One pixel of a raster as painting sees it: its indices, for noise that varies from pixel to
// pixel, and the design point at its centre, for everything placed on the face.
struct Site {
  int ix = 0;
  int iy = 0;
  double x = 0.0;
  double y = 0.0;
};

// A grid of width x height pixels, `scale` pixels per design unit. Pixel (ix, iy) has its centre
// at the design point ((ix + 0.5) / scale - 0.5, (iy + 0.5) / scale - 0.5): at scale 1, at
// (ix, iy) itself.
struct Raster {
  int width = 0;
  int height = 0;
  int scale = 1;
  double Centre(int i) const { return (i + 0.5) / scale - 0.5; }
  Site SiteAt(int ix, int iy) const { return {ix, iy, Centre(ix), Centre(iy)}; }
};

struct Rgb {
  double r = 0.0;  // 0..255, display values
  double g = 0.0;
  double b = 0.0;
};

Rgb Mix(const Rgb& a, const Rgb& b, double t);  // a at t = 0, b at t = 1
Rgb Scale(const Rgb& c, double f);
Rgb Add(const Rgb& a, const Rgb& b);
double Luminance(const Rgb& c);

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;

  RgbImage(int w, int h, Rgb fill);
  Rgb& At(int x, int y) {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  const Rgb& At(int x, int y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Draws with `draw` (which fills or strokes in opaque black on a context whose user space is
// design units) on a grid `supersample` times finer than the raster, then averages each block
// down to one coverage value in 0..1 per raster pixel.
using DrawFunction = std::function<void(cairo_t*)>;
Plane RasteriseCoverage(const Raster& raster, const DrawFunction& draw, int supersample = 8);

// Gaussian blur of a plane, sigma in pixels; edges are clamped.
void BlurPlane(Plane& plane, double sigma_px);

// Pixelwise helpers on coverage planes of equal size.
Plane MultiplyPlanes(const Plane& a, const Plane& b);
Plane SubtractPlane(const Plane& a, const Plane& b);  // a * (1 - b)

// Paints colour over the image (on `raster`) with per-pixel opacity coverage * opacity (normal
// blend).
using ColourFunction = std::function<Rgb(const Site&)>;
void PaintOver(RgbImage& image, const Raster& raster, const Plane& coverage,
               const ColourFunction& colour, double opacity = 1.0);
// Prints ink: multiplies the image by the ink colour (as a 0..1 filter) where covered.
void PrintInk(RgbImage& image, const Plane& coverage, Rgb ink, double density);

// Smooth 0..1 ramp between edge0 and edge1.
double SmoothStep(double edge0, double edge1, double x);

constexpr double kPi = 3.14159265358979323846;
inline double Radians(double degrees) { return degrees * kPi / 180.0; }

// Adds a closed rectangle from (x0, y0) to (x1, y1) with corners of radius r to the path.
void AddRoundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double r);
