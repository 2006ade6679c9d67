// SPDX-License-Identifier: MIT
// The surface's pixels as a window takes them: the surface holds blue-green-red bytes in
// bottom-up rows; windows take 32-bit 0xFFRRGGBB values in top-down rows.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/artwork.h"
#include "display/damage.h"

// Converts the pixels inside `area` of a surface laid out as `geometry` (the area lies inside
// it) into 0xFFRRGGBB values: the area's top-left pixel goes to `target[0]`, and each next row
// of the area starts `targetStride` values after the one before. Writes nothing else and
// allocates nothing.
void ConvertSurfaceArea(const uint8_t* surface, const PictureRect& area, uint32_t* target,
                        size_t targetStride, const FaceGeometry& geometry = kFaceGeometry);

// The same, with the area's rows packed one right after another (area.width * area.height
// values), as an X image request carries them.
void PackSurfaceArea(const uint8_t* surface, const PictureRect& area, uint32_t* rows,
                     const FaceGeometry& geometry = kFaceGeometry);
