// SPDX-License-Identifier: MIT
#include "noise.h"

#include <cmath>

namespace {

uint32_t MixBits(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

// Runs from 0 to 1 with zero slope at both ends, so neighbouring noise cells join without a
// crease; Fade(0.5) is 0.5.
double Fade(double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); }

}  // namespace

double HashUnit(int32_t x, int32_t y, uint32_t seed) {
  const uint32_t h = MixBits(static_cast<uint32_t>(x) * 0x9e3779b1U ^
                             MixBits(static_cast<uint32_t>(y) * 0x85ebca77U ^ seed));
  // The top 24 bits over 2^24: the largest result is 16777215/16777216, so 1 is never reached.
  return static_cast<double>(h >> 8) / 16777216.0;
}

double HashGauss(int32_t x, int32_t y, uint32_t seed) {
  // Sum of four uniforms: variance 4/12, so scale by sqrt(3).
  double sum = 0.0;
  // Each k gives its own seed, so the four draws differ at the same point.
  for (uint32_t k = 0; k < 4; ++k) sum += HashUnit(x, y, seed + 0x1000193U * (k + 1));
  return (sum - 2.0) * 1.7320508075688772;
}

double ValueNoise(double x, double y, double cell_px, uint32_t seed) {
  const double fx = x / cell_px;
  const double fy = y / cell_px;
  // Floor, not truncation, keeps cells even across zero: fx = -0.25 lies in cell -1 at fraction
  // 0.75.
  const double x0 = std::floor(fx);
  const double y0 = std::floor(fy);
  const auto ix = static_cast<int32_t>(x0);
  const auto iy = static_cast<int32_t>(y0);
  const double tx = Fade(fx - x0);
  const double ty = Fade(fy - y0);
  const double a = HashUnit(ix, iy, seed);
  const double b = HashUnit(ix + 1, iy, seed);
  const double c = HashUnit(ix, iy + 1, seed);
  const double d = HashUnit(ix + 1, iy + 1, seed);
  const double top = a + (b - a) * tx;
  const double bottom = c + (d - c) * tx;
  return (top + (bottom - top) * ty) * 2.0 - 1.0;
}
