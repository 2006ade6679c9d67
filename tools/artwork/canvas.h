// Pixel grids the generator paints in: coverage planes and colour images of doubles, and the
// cairo rasterisation of shapes into coverage. Pixel (x, y) has its centre at the point (x, y).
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
// pixel coordinates) on a grid `supersample` times finer, then averages each block down to one
// coverage value in 0..1 per pixel of a width x height plane.
using DrawFunction = std::function<void(cairo_t*)>;
Plane RasteriseCoverage(int width, int height, const DrawFunction& draw, int supersample = 8);

// Gaussian blur of a plane, sigma in pixels; edges are clamped.
void BlurPlane(Plane& plane, double sigma_px);

// Pixelwise helpers on coverage planes of equal size.
Plane MultiplyPlanes(const Plane& a, const Plane& b);
Plane SubtractPlane(const Plane& a, const Plane& b);  // a * (1 - b)

// Paints colour over the image with per-pixel opacity coverage * opacity (normal blend).
void PaintOver(RgbImage& image, const Plane& coverage, const std::function<Rgb(int, int)>& colour,
               double opacity = 1.0);
// Prints ink: multiplies the image by the ink colour (as a 0..1 filter) where covered.
void PrintInk(RgbImage& image, const Plane& coverage, Rgb ink, double density);

// Smooth 0..1 ramp between edge0 and edge1.
double SmoothStep(double edge0, double edge1, double x);

constexpr double kPi = 3.14159265358979323846;
inline double Radians(double degrees) { return degrees * kPi / 180.0; }

// Adds a closed rectangle from (x0, y0) to (x1, y1) with corners of radius r to the path.
void AddRoundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double r);
