// SPDX-License-Identifier: MIT
#include "display/pixels.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/core_fixtures.h"

namespace {

// Checks the conversion of 24-bit bottom-up face surfaces into 32-bit opaque pixels, top row
// first. One test pins hand-written values. The others fill a surface with noise and compare the
// result with ExpectedPixel, which looks up each pixel through the geometry's ByteOffset.
// Destination buffers start out as kUntouched, so a write outside the requested area shows up as a
// changed sentinel.
constexpr int kW = static_cast<int>(kFaceWidth);
constexpr int kH = static_cast<int>(kFaceHeight);
constexpr uint32_t kUntouched = 0x12345678u;  // no converted pixel has this alpha

// A surface of pseudo-random bytes.
std::vector<uint8_t> NoiseSurface(uint64_t seed, const FaceGeometry& geometry = kFaceGeometry) {
  // A fixed seed gives the same surface on each run, so a failure can be reproduced. Noise makes a
  // swapped channel, row or column very likely to change the result, which a flat fill would hide.
  fixtures::Lcg lcg(seed);
  std::vector<uint8_t> surface(geometry.Bytes());
  for (uint8_t& b : surface) b = static_cast<uint8_t>(lcg.Next());
  return surface;
}

// Pixel (x, y) of the surface as a window shows it, read through the face's documented layout.
uint32_t ExpectedPixel(const std::vector<uint8_t>& surface, int x, int y,
                       const FaceGeometry& geometry = kFaceGeometry) {
  const auto byte = [&](uint32_t ch) {
    return uint32_t{
        surface[geometry.ByteOffset(static_cast<uint32_t>(x), static_cast<uint32_t>(y), ch)]};
  };
  // Channel 0 is blue and lands in the low byte, with alpha forced to 0xFF: bytes 01 02 03 become
  // 0xFF030201.
  return 0xFF000000u | byte(2) << 16 | byte(1) << 8 | byte(0);
}

TEST(SurfacePixelsTest, ConvertsAKnownTwoByTwoPictureInEachCorner) {
  // Blue-green-red bytes of the top-left, top-right, bottom-left and bottom-right pixels.
  const uint8_t bgr[4][3] = {
      {0x01, 0x02, 0x03}, {0xFF, 0x00, 0x80}, {0x00, 0x00, 0x00}, {0xFE, 0xDC, 0xBA}};
  // Written out by hand rather than computed by ExpectedPixel, so this test also catches a channel
  // order that both the conversion and the helper have wrong.
  const uint32_t shown[4] = {0xFF030201u, 0xFF8000FFu, 0xFF000000u, 0xFFBADCFEu};
  struct Case {
    const char* what;
    int left;
    int top;
  };
  const Case corners[] = {{"top-left", 0, 0},
                          {"top-right", kW - 2, 0},
                          {"bottom-left", 0, kH - 2},
                          {"bottom-right: the start of the bottom-up surface", kW - 2, kH - 2}};
  for (const Case& c : corners) {
    // The filler differs from the picture's bytes, so reading a neighbouring pixel by mistake
    // gives 0xFF777777.
    std::vector<uint8_t> surface(kFaceBytes, 0x77);
    for (int i = 0; i < 4; ++i) {
      for (uint32_t ch = 0; ch < 3; ++ch) {
        // i counts across and then down: i = 2 is column left + 0, row top + 1, the bottom-left
        // pixel.
        surface[FaceByteOffset(static_cast<uint32_t>(c.left + i % 2),
                               static_cast<uint32_t>(c.top + i / 2), ch)] = bgr[i][ch];
      }
    }
    std::vector<uint32_t> rows(4, kUntouched);
    PackSurfaceArea(surface.data(), PictureRect{c.left, c.top, 2, 2}, rows.data());
    EXPECT_EQ(rows, std::vector<uint32_t>(shown, shown + 4)) << c.what;
  }
}

TEST(SurfacePixelsTest, PacksAreasAtTheEdgesOfTheFaceRowAfterRow) {
  const std::vector<uint8_t> surface = NoiseSurface(7);
  struct Case {
    const char* what;
    PictureRect area;
  };
  const Case cases[] = {
      {"the whole face", WholeFaceRect()},
      {"the rightmost column", {kW - 1, 0, 1, kH}},
      {"the bottom row", {0, kH - 1, kW, 1}},
      {"the top-right pixel: the surface's last bytes", {kW - 1, 0, 1, 1}},
      {"an area in the middle", {17, 33, 120, 45}},
  };
  for (const Case& c : cases) {
    const size_t count = static_cast<size_t>(c.area.width) * static_cast<size_t>(c.area.height);
    std::vector<uint32_t> rows(count + 1, kUntouched);  // one more: nothing is written past them
    PackSurfaceArea(surface.data(), c.area, rows.data());
    std::vector<uint32_t> expected;
    // Bottom() and Right() are exclusive: the middle area covers rows 33 to 77 and columns 17 to
    // 136, 5400 values in packed order.
    for (int y = c.area.top; y < c.area.Bottom(); ++y) {
      for (int x = c.area.left; x < c.area.Right(); ++x)
        expected.push_back(ExpectedPixel(surface, x, y));
    }
    expected.push_back(kUntouched);
    EXPECT_EQ(rows, expected) << c.what;
  }
}

TEST(SurfacePixelsTest, ConvertsIntoAPictureWithLongerRowsAndLeavesTheRestAlone) {
  const std::vector<uint8_t> surface = NoiseSurface(11);
  // A picture of the whole face, as a window keeps one, with an area converted into place.
  const PictureRect area{300, 189, 4, 3};  // the bottom-right corner
  std::vector<uint32_t> picture(kFaceWidth * kFaceHeight, kUntouched);
  // The destination is the area's own first pixel, not the picture's start: 189 * 304 + 300 =
  // 57756. The last argument is the row length in pixels, so each row starts 304 entries after the
  // one before.
  ConvertSurfaceArea(surface.data(), area, &picture[static_cast<size_t>(area.top * kW + area.left)],
                     kFaceWidth);
  // Visits the whole picture, so writes into the 300-pixel gaps between the area's rows are caught
  // too.
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool inside = RectContains(area, PictureRect{x, y, 1, 1});
      const uint32_t expected = inside ? ExpectedPixel(surface, x, y) : kUntouched;
      ASSERT_EQ(picture[static_cast<size_t>(y * kW + x)], expected) << "pixel " << x << ", " << y;
    }
  }
}

TEST(SurfacePixelsTest, AnEmptyAreaWritesNothing) {
  const std::vector<uint8_t> surface = NoiseSurface(3);
  for (const PictureRect& empty :
       {PictureRect{}, PictureRect{10, 10, 0, 5}, PictureRect{5, 5, 3, 0}}) {
    // Both calls share this buffer, so a write by either one fails the comparison.
    std::vector<uint32_t> rows(8, kUntouched);
    PackSurfaceArea(surface.data(), empty, rows.data());
    ConvertSurfaceArea(surface.data(), empty, rows.data(), 4);
    EXPECT_EQ(rows, std::vector<uint32_t>(8, kUntouched));
  }
}

TEST(SurfacePixelsTest, PacksAreasOfTheFaceAtTwiceTheSizeThroughItsLayout) {
  // The geometry has to reach NoiseSurface, PackSurfaceArea and ExpectedPixel alike, since each of
  // them otherwise falls back to the 1x layout, with its shorter rows and smaller surface.
  const FaceGeometry& g = kFaceGeometry2x;
  const int w = static_cast<int>(g.width);
  const int h = static_cast<int>(g.height);
  const std::vector<uint8_t> surface = NoiseSurface(5, g);
  struct Case {
    const char* what;
    PictureRect area;
  };
  const Case cases[] = {
      {"the whole face", WholePictureRect(g)},
      {"the top-right pixel: the surface's last bytes", {w - 1, 0, 1, 1}},
      {"the bottom-left pixel: its first bytes", {0, h - 1, 1, 1}},
      {"the rightmost column", {w - 1, 0, 1, h}},
      {"an area beyond the 1x face", {350, 250, 40, 30}},
      {"seven columns: four pixels at once, then three one by one", {101, 7, 7, 5}},
      {"three columns ending at the right edge", {w - 3, 100, 3, 2}},
  };
  for (const Case& c : cases) {
    const size_t count = static_cast<size_t>(c.area.width) * static_cast<size_t>(c.area.height);
    std::vector<uint32_t> rows(count + 1, kUntouched);  // one more: nothing is written past them
    PackSurfaceArea(surface.data(), c.area, rows.data(), g);
    std::vector<uint32_t> expected;
    for (int y = c.area.top; y < c.area.Bottom(); ++y) {
      for (int x = c.area.left; x < c.area.Right(); ++x)
        expected.push_back(ExpectedPixel(surface, x, y, g));
    }
    expected.push_back(kUntouched);
    // Compared as a bool, so a failure names the case without printing the pixel vectors.
    EXPECT_TRUE(rows == expected) << c.what;
  }
}

}  // namespace
