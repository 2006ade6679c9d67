// SPDX-License-Identifier: MIT
// The face bytes and the needle frames: the needle composed over the face at each frame's angle,
// listed as the bytes that differ from the face. Both in the program's layout on the scene's
// raster: blue-green-red, bottom-up rows of width * 3 bytes.
#pragma once
#include <cstdint>
#include <vector>

#include "face.h"

// The finished face.
std::vector<uint8_t> RenderFaceBytes(const FaceScene& scene);

// The face with the needle of `frame`; `face` is RenderFaceBytes(scene).
std::vector<uint8_t> RenderNeedleBytes(const FaceScene& scene, const std::vector<uint8_t>& face,
                                       uint32_t frame);

// Entries (byte offset * 256 + value) of every byte in which `picture` differs from `face`,
// ascending, followed by the terminating 0.
std::vector<uint32_t> ListChangedBytes(const std::vector<uint8_t>& face,
                                       const std::vector<uint8_t>& picture);

// The design pixels a needle frame may touch, inclusive; on a raster, every raster pixel of them.
struct PatchBounds {
  int min_x, max_x, min_y, max_y;
};
constexpr PatchBounds kAllowedPatch = {54, 249, 48, 163};

// Throws std::runtime_error when a frame touches a pixel outside kAllowedPatch or lists an entry
// that reads as the end of the list.
void CheckFrame(const Raster& raster, const std::vector<uint32_t>& entries, uint32_t frame);
