// SPDX-License-Identifier: MIT
// The needle's shape and colours, and its coverage of the face at a given angle.
#pragma once
#include "canvas.h"

constexpr Rgb kShaftColour{31.0, 49.0, 47.0};
constexpr Rgb kLozengeColour{20.0, 40.0, 43.0};

struct NeedleCoverage {
  Plane any{0, 0};      // coverage of the whole needle, 0..1
  Plane lozenge{0, 0};  // the part of it that is the lozenge
};

// Supersampled coverage of the needle pointing at angle_deg from the pivot on `raster`, softened
// at the edges like the rest of the photograph.
NeedleCoverage RasteriseNeedle(const Raster& raster, double angle_deg);
