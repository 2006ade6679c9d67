// SPDX-License-Identifier: MIT
// Windows icon files: an icon directory followed by its images. Each is a device-independent
// bitmap with its colour (XOR) bitmap and its 1-bit transparency (AND) mask, rows stored
// bottom-up, or a whole PNG file, as Windows Vista and later read the 256 px image.
#pragma once
#include <cstdint>
#include <vector>

struct IconImage {
  int size = 0;                    // width = height, pixels (at most 256)
  int bits_per_pixel = 0;          // 4, 8 or 32
  std::vector<uint32_t> palette;   // 0xRRGGBB; 16 entries for 4 bits, 256 for 8 bits
  std::vector<uint8_t> pixels;     // top-down rows: a palette index, or RGBA (32 bits)
  std::vector<uint8_t> transparent;  // top-down rows, 1 where the pixel is see-through
  std::vector<uint8_t> png;  // when not empty: the image as a PNG file of size x size pixels
                             // with alpha (32 bits), stored as it is; the fields above unused
};

// The bytes of an .ico file holding the images in the given order.
std::vector<uint8_t> EncodeIco(const std::vector<IconImage>& images);
