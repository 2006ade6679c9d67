// SPDX-License-Identifier: MIT
#include "ico_writer.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

// Packs a set of icon images into the bytes of one .ico file. EncodeIco checks each image, encodes
// it as a bitmap unless it carries a PNG, then writes the header, one directory entry per image
// and the image data in the same order. The data is encoded before the directory because each
// entry states the size and file offset of its image. Multi-byte numbers go out low byte first.
constexpr uint32_t kIconDirBytes = 6;
constexpr uint32_t kIconDirEntryBytes = 16;
constexpr uint32_t kBitmapInfoHeaderBytes = 40;

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFFU);
  PutU16(out, v >> 16);
}

// Rows of a device-independent bitmap are padded to whole 32-bit words.
uint32_t RowBytes(int width, int bits) {
  // A 16 px row at 4 bits is 64 bits, or 8 bytes; its 1-bit mask row is only 16 bits and is padded
  // to 4 bytes.
  return (static_cast<uint32_t>(width) * static_cast<uint32_t>(bits) + 31U) / 32U * 4U;
}

size_t PixelIndex(const IconImage& image, int x, int y) {
  return static_cast<size_t>(y) * static_cast<size_t>(image.size) + static_cast<size_t>(x);
}

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void CheckPngImage(const IconImage& image) {
  // The length is tested first so that the comparison cannot read past the end of a short buffer.
  const bool signed_png = image.png.size() > sizeof kPngSignature &&
                          std::equal(std::begin(kPngSignature), std::end(kPngSignature),
                                     image.png.begin());
  if (image.size < 1 || image.size > 256 || image.bits_per_pixel != 32 || !signed_png) {
    throw std::runtime_error("malformed PNG icon image");
  }
}

void CheckImage(const IconImage& image) {
  if (!image.png.empty()) {
    CheckPngImage(image);
    return;
  }
  const size_t count = static_cast<size_t>(image.size) * static_cast<size_t>(image.size);
  const bool paletted = image.bits_per_pixel == 4 || image.bits_per_pixel == 8;
  // This gives 16 entries for 4 bits, 256 for 8 bits and 0 for 32 bits, so a true-colour image
  // must come with an empty palette.
  const size_t palette_size = paletted ? size_t{1} << image.bits_per_pixel : 0;
  // The size range is tested before the lengths, because count means nothing for a negative size.
  if (image.size < 1 || image.size > 256 ||
      (!paletted && image.bits_per_pixel != 32) || image.palette.size() != palette_size ||
      image.pixels.size() != count * (paletted ? 1 : 4) || image.transparent.size() != count) {
    throw std::runtime_error("malformed icon image");
  }
}

// Relies on CheckImage having matched the vector lengths to the size, since the loops below index
// without bounds checks.
std::vector<uint8_t> EncodeBitmap(const IconImage& image) {
  const int n = image.size;
  const int bits = image.bits_per_pixel;
  const uint32_t xor_row = RowBytes(n, bits);
  const uint32_t and_row = RowBytes(n, 1);
  // Covers both bitmaps but neither the header nor the palette: a 16 px image at 4 bits gives (8 +
  // 4) * 16 = 192 bytes.
  const uint32_t image_bytes = (xor_row + and_row) * static_cast<uint32_t>(n);

  std::vector<uint8_t> out;
  PutU32(out, kBitmapInfoHeaderBytes);
  PutU32(out, static_cast<uint32_t>(n));
  PutU32(out, static_cast<uint32_t>(2 * n));  // colour bitmap and mask, stacked
  PutU16(out, 1);                             // planes
  PutU16(out, static_cast<uint32_t>(bits));
  PutU32(out, 0);  // uncompressed
  PutU32(out, image_bytes);
  PutU32(out, 0);  // resolutions
  PutU32(out, 0);
  PutU32(out, 0);  // all palette entries used
  PutU32(out, 0);
  for (uint32_t rgb : image.palette) {
    out.push_back(static_cast<uint8_t>(rgb));        // blue
    out.push_back(static_cast<uint8_t>(rgb >> 8));   // green
    out.push_back(static_cast<uint8_t>(rgb >> 16));  // red
    out.push_back(0);
  }
  for (int y = n - 1; y >= 0; --y) {
    // Starting from zeros clears the padding and lets the 4-bit case build each byte with |=.
    std::vector<uint8_t> row(xor_row, 0);
    for (int x = 0; x < n; ++x) {
      const size_t i = PixelIndex(image, x, y);
      if (bits == 32) {
        const uint8_t* p = &image.pixels[i * 4];
        // The source holds red, green, blue, alpha while the bitmap wants blue first, so red and
        // blue change places.
        row[static_cast<size_t>(x) * 4] = p[2];
        row[static_cast<size_t>(x) * 4 + 1] = p[1];
        row[static_cast<size_t>(x) * 4 + 2] = p[0];
        row[static_cast<size_t>(x) * 4 + 3] = p[3];
      } else if (bits == 8) {
        row[static_cast<size_t>(x)] = image.pixels[i];
      } else {
        const int shift = (x % 2 == 0) ? 4 : 0;  // the left pixel in the high nibble
        // Two neighbours share a byte: indices 3 and 10 become 0x3A.
        row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>((image.pixels[i] & 0x0F) << shift);
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  for (int y = n - 1; y >= 0; --y) {
    std::vector<uint8_t> row(and_row, 0);
    for (int x = 0; x < n; ++x) {
      if (image.transparent[PixelIndex(image, x, y)]) {
        // The leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1.
        row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

std::vector<uint8_t> EncodeIco(const std::vector<IconImage>& images) {
  std::vector<std::vector<uint8_t>> bitmaps;
  for (const IconImage& image : images) {
    CheckImage(image);
    bitmaps.push_back(image.png.empty() ? EncodeBitmap(image) : image.png);
  }
  std::vector<uint8_t> out;
  PutU16(out, 0);  // reserved
  PutU16(out, 1);  // an icon, not a cursor
  PutU16(out, static_cast<uint32_t>(images.size()));
  // Image data starts right after the directory: with nine images the first offset is 6 + 16 * 9 =
  // 150.
  uint32_t offset = kIconDirBytes + kIconDirEntryBytes * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    // A side of 256 does not fit in one byte, and the format reads 0 as 256.
    const auto side = static_cast<uint8_t>(image.size == 256 ? 0 : image.size);
    out.push_back(side);
    out.push_back(side);
    out.push_back(static_cast<uint8_t>(image.bits_per_pixel == 4 ? 16 : 0));  // colour count
    out.push_back(0);
    PutU16(out, 1);  // planes
    PutU16(out, static_cast<uint32_t>(image.bits_per_pixel));
    PutU32(out, static_cast<uint32_t>(bitmaps[i].size()));
    PutU32(out, offset);
    offset += static_cast<uint32_t>(bitmaps[i].size());
  }
  // The order must match the directory loop above, or the offsets would point at the wrong images.
  for (const std::vector<uint8_t>& bitmap : bitmaps) out.insert(out.end(), bitmap.begin(), bitmap.end());
  return out;
}
