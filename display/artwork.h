// SPDX-License-Identifier: MIT
// The meter's artwork: the face picture and the 193 needle frames patched over it.
#pragma once
#include <cstdint>

constexpr uint32_t kFaceWidth = 304;
constexpr uint32_t kFaceHeight = 192;
constexpr uint32_t kFaceRowBytes = 912;      // 304 pixels * 3 bytes, no padding
constexpr uint32_t kFaceBytes = 175104;      // 912 * 192, blue-green-red, bottom-up rows

// Byte offset of colour byte ch (0 blue, 1 green, 2 red) of pixel (x, y), y counted from the top.
constexpr uint32_t FaceByteOffset(uint32_t x, uint32_t y, uint32_t ch) {
  return (kFaceHeight - 1 - y) * kFaceRowBytes + x * 3 + ch;
}

// The layout of a face picture: width x height pixels of 3 bytes (blue, green, red), rows
// without padding, stored bottom-up.
struct FaceGeometry {
  uint32_t width;   // pixels
  uint32_t height;  // pixels
  constexpr uint32_t RowBytes() const { return width * 3; }
  constexpr uint32_t Bytes() const { return RowBytes() * height; }
  // Byte offset of colour byte ch of pixel (x, y), y counted from the top.
  constexpr uint32_t ByteOffset(uint32_t x, uint32_t y, uint32_t ch) const {
    return (height - 1 - y) * RowBytes() + x * 3 + ch;
  }
};
constexpr FaceGeometry kFaceGeometry{kFaceWidth, kFaceHeight};
static_assert(kFaceGeometry.RowBytes() == kFaceRowBytes && kFaceGeometry.Bytes() == kFaceBytes);
// The face at twice the size: rows of 1824 bytes, 700416 bytes in all.
constexpr FaceGeometry kFaceGeometry2x{2 * kFaceWidth, 2 * kFaceHeight};

// A needle frame is a run of entries (byte offset * 256 + byte value) ended by a 0 entry; the
// offset has 24 bits, enough for faces of up to 16 MiB.
constexpr uint32_t NeedleEntryOffset(uint32_t entry) { return entry >> 8; }
constexpr uint8_t NeedleEntryValue(uint32_t entry) { return static_cast<uint8_t>(entry & 0xFF); }

class MeterArtwork {
 public:
  virtual ~MeterArtwork() = default;
  virtual const uint8_t* FacePixels() const = 0;              // Geometry().Bytes() bytes
  virtual const uint32_t* NeedleFrame(uint32_t index) const = 0;  // index 0..192
  // The face's layout: the program's 304x192 picture unless the artwork says otherwise.
  virtual FaceGeometry Geometry() const { return kFaceGeometry; }
};

// The artwork built into the program (display/artwork/, embedded at build time).
const MeterArtwork& BuiltInArtwork();

// The same artwork drawn at twice the size, for screens of two device pixels per pixel: the same
// 193 frames in the same formats, every scale mark on the same frame as in BuiltInArtwork().
const MeterArtwork& BuiltInArtwork2x();
