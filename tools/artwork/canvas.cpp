// SPDX-License-Identifier: MIT
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

// Shapes become planes of coverage, 0 outside and 1 inside, which then decide how strongly a
// colour or an ink changes each pixel of an image. Cairo only draws the shapes; blurring,
// combining and painting work on doubles, so faint tones are not rounded away. Planes and images
// are matched by pixel index alone, so those used together must have the same size.
Plane::Plane(int w, int h, double fill)
    : width(w), height(h), values(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

RgbImage::RgbImage(int w, int h, Rgb fill)
    : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill) {}

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scale(const Rgb& c, double f) { return {c.r * f, c.g * f, c.b * f}; }

Rgb Add(const Rgb& a, const Rgb& b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

double Luminance(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// The edges must differ but may run downwards: from 120 to 30, x = 75 gives t = -45 / -90 = 0.5.
double SmoothStep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

Plane RasteriseCoverage(const Raster& raster, const DrawFunction& draw, int supersample) {
  const int width = raster.width;
  const int height = raster.height;
  const int fine_w = width * supersample;
  const int fine_h = height * supersample;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, fine_w, fine_h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot create a coverage surface");
  }
  cairo_t* cr = cairo_create(surface);
  // Cairo applies the later translation first, so x lands at (x + 0.5) * supersample * scale: with
  // 8 and 1, x = 0 falls at 4, the middle of the first block.
  cairo_scale(cr, supersample * raster.scale, supersample * raster.scale);
  cairo_translate(cr, 0.5, 0.5);  // at scale 1 the point (x, y) is the centre of pixel (x, y)
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  draw(cr);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("drawing failed: ") +
                             cairo_status_to_string(cairo_status(cr)));
  }
  cairo_destroy(cr);
  // Cairo may hold drawing back, so it is flushed before the bytes are read directly.
  cairo_surface_flush(surface);

  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Plane plane(width, height);
  // The sum of a fully covered block, 8 * 8 * 255 = 16320 by default.
  const double block = static_cast<double>(supersample * supersample) * 255.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t sum = 0;
      for (int sy = 0; sy < supersample; ++sy) {
        // Rows lie stride bytes apart, which can exceed fine_w because cairo pads them.
        const unsigned char* row = data + static_cast<ptrdiff_t>(y * supersample + sy) * stride;
        for (int sx = 0; sx < supersample; ++sx) sum += row[x * supersample + sx];
      }
      plane.At(x, y) = static_cast<double>(sum) / block;
    }
  }
  cairo_surface_destroy(surface);
  return plane;
}

void BlurPlane(Plane& plane, double sigma_px) {
  // Three sigmas hold nearly all of the bell: 0.33 gives radius 1, so three weights. sigma_px must
  // be above 0, or the middle weight is 0 / 0.
  const int radius = static_cast<int>(std::ceil(sigma_px * 3.0));
  std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
  double total = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    const double k = std::exp(-0.5 * (i * i) / (sigma_px * sigma_px));
    kernel[static_cast<size_t>(i + radius)] = k;
    total += k;
  }
  for (double& k : kernel) k /= total;

  // The Gaussian splits into a row pass and a column pass, far fewer reads than a square kernel.
  // The row pass needs tmp because later pixels still read the unblurred values.
  Plane tmp(plane.width, plane.height);
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) {
      double sum = 0.0;
      for (int i = -radius; i <= radius; ++i) {
        const int xx = std::clamp(x + i, 0, plane.width - 1);
        sum += kernel[static_cast<size_t>(i + radius)] * plane.At(xx, y);
      }
      tmp.At(x, y) = sum;
    }
  }
  for (int y = 0; y < plane.height; ++y) {
    for (int x = 0; x < plane.width; ++x) {
      double sum = 0.0;
      for (int i = -radius; i <= radius; ++i) {
        const int yy = std::clamp(y + i, 0, plane.height - 1);
        sum += kernel[static_cast<size_t>(i + radius)] * tmp.At(x, yy);
      }
      plane.At(x, y) = sum;
    }
  }
}

Plane MultiplyPlanes(const Plane& a, const Plane& b) {
  Plane out(a.width, a.height);
  for (size_t i = 0; i < out.values.size(); ++i) out.values[i] = a.values[i] * b.values[i];
  return out;
}

Plane SubtractPlane(const Plane& a, const Plane& b) {
  Plane out(a.width, a.height);
  for (size_t i = 0; i < out.values.size(); ++i) out.values[i] = a.values[i] * (1.0 - b.values[i]);
  return out;
}

void PaintOver(RgbImage& image, const Raster& raster, const Plane& coverage,
               const ColourFunction& colour, double opacity) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double a = coverage.At(x, y) * opacity;
      if (a <= 0.0) continue;
      image.At(x, y) = Mix(image.At(x, y), colour(raster.SiteAt(x, y)), a);
    }
  }
}

void PrintInk(RgbImage& image, const Plane& coverage, Rgb ink, double density) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double a = coverage.At(x, y) * density;
      if (a <= 0.0) continue;
      Rgb& p = image.At(x, y);
      // The factor runs from 1 without ink to ink / 255 at a = 1; an ink of 51 at a = 0.5 gives
      // 0.6. Overlapping inks multiply, so their order does not matter.
      p.r *= 1.0 - a + a * ink.r / 255.0;
      p.g *= 1.0 - a + a * ink.g / 255.0;
      p.b *= 1.0 - a + a * ink.b / 255.0;
    }
  }
}

void AddRoundedRect(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
  // Keeps cairo from drawing a line from an earlier shape's end to the first arc.
  cairo_new_sub_path(cr);
  // Each further arc is joined to the one before by a line, which makes the straight sides; r may
  // be at most half the shorter side.
  cairo_arc(cr, x1 - r, y0 + r, r, Radians(-90), 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, Radians(90));
  cairo_arc(cr, x0 + r, y1 - r, r, Radians(90), Radians(180));
  cairo_arc(cr, x0 + r, y0 + r, r, Radians(180), Radians(270));
  cairo_close_path(cr);
}
