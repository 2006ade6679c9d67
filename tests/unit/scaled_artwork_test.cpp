// SPDX-License-Identifier: MIT
// The artwork made at another size: every frame it composes is the whole picture with that
// frame resampled, and the resampling is the area average of what each new pixel covers.
#include "display/scaled_artwork.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "display/artwork.h"
#include "tests/unit/display_fixtures.h"

namespace {

using fixtures::PictureWithFrame;

// A face with no needle: every frame draws nothing.
class FaceOnly final : public MeterArtwork {
 public:
  FaceOnly(std::vector<uint8_t> face, FaceGeometry geometry)
      : face_(std::move(face)), geometry_(geometry) {}
  const uint8_t* FacePixels() const override { return face_.data(); }
  const uint32_t* NeedleFrame(uint32_t) const override { return &kNoEntries; }
  FaceGeometry Geometry() const override { return geometry_; }

 private:
  static constexpr uint32_t kNoEntries = 0;
  std::vector<uint8_t> face_;
  FaceGeometry geometry_;
};

// The source's picture with `frame` drawn, resampled as a whole to width x height.
std::vector<uint8_t> WholePictureResampled(const MeterArtwork& source, uint32_t frame,
                                           uint32_t width, uint32_t height) {
  const FaceOnly drawn(PictureWithFrame(source, frame), source.Geometry());
  ScaledArtwork whole;
  EXPECT_TRUE(whole.Build(drawn, width, height));
  const uint8_t* face = whole.FacePixels();
  return std::vector<uint8_t>(face, face + whole.Geometry().Bytes());
}

struct Size {
  const char* what;
  bool twice;  // made from the set drawn at twice the size
  uint32_t width;
  uint32_t height;
};

// The sizes the program makes (1.25, 1.5 and 1.75 device pixels per pixel, and 1.1 whose size
// is rounded), larger and smaller than the source, and the source's own.
const Size kSizes[] = {
    {"1.25 from 1x", false, 380, 240},  {"1.5 from 2x", true, 456, 288},
    {"1.75 from 2x", true, 532, 336},   {"1.1 from 1x", false, 334, 211},
    {"3 from 2x", true, 912, 576},      {"1 from 1x", false, 304, 192},
};

TEST(ScaledArtwork, EachFrameComposedIsTheWholePictureWithItResampled) {
  for (const Size& size : kSizes) {
    const MeterArtwork& source = size.twice ? BuiltInArtwork2x() : BuiltInArtwork();
    ScaledArtwork made;
    ASSERT_TRUE(made.Build(source, size.width, size.height)) << size.what;
    ASSERT_EQ(made.Geometry().width, size.width);
    ASSERT_EQ(made.Geometry().height, size.height);
    // The rest frame, the marks the needle passes, both ends, and frames that overlap.
    for (const uint32_t frame : {0u, 1u, 2u, 27u, 85u, 86u, 131u, 169u, 191u, 192u}) {
      EXPECT_EQ(PictureWithFrame(made, frame),
                WholePictureResampled(source, frame, size.width, size.height))
          << size.what << ", frame " << frame;
    }
  }
}

TEST(ScaledArtwork, AtTheSourcesOwnSizeItIsTheSource) {
  ScaledArtwork same;
  ASSERT_TRUE(same.Build(BuiltInArtwork(), kFaceWidth, kFaceHeight));
  for (uint32_t frame = 0; frame < kNeedleFrameCount; frame += 16) {
    EXPECT_EQ(PictureWithFrame(same, frame), PictureWithFrame(BuiltInArtwork(), frame))
        << "frame " << frame;
  }
}

// One grey row of 3-byte pixels, bottom-up rows being just this row.
std::vector<uint8_t> GreyRow(const std::vector<uint8_t>& levels) {
  std::vector<uint8_t> bytes;
  for (const uint8_t level : levels) bytes.insert(bytes.end(), {level, level, level});
  return bytes;
}

TEST(ScaledArtwork, EachNewPixelIsTheAreaAverageOfWhatItCovers) {
  struct Case {
    std::vector<uint8_t> row;
    uint32_t width;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      // Four pixels into three: 1 + 1/3, 2/3 + 2/3, 1/3 + 1 of the pixels covered.
      {{0, 255, 0, 255}, 3, {64, 128, 191}},
      // Two into five (each new pixel 2/5 of a source pixel): the middle one straddles both.
      {{10, 210}, 5, {10, 10, 110, 210, 210}},
      // Four into two: plain pairs.
      {{0, 100, 200, 250}, 2, {50, 225}},
  };
  for (const Case& c : cases) {
    const auto sourceWidth = static_cast<uint32_t>(c.row.size());
    const FaceOnly source(GreyRow(c.row), FaceGeometry{sourceWidth, 1});
    ScaledArtwork made;
    ASSERT_TRUE(made.Build(source, c.width, 1));
    const uint8_t* face = made.FacePixels();
    EXPECT_EQ(std::vector<uint8_t>(face, face + made.Geometry().Bytes()), GreyRow(c.expected))
        << sourceWidth << " pixels into " << c.width;
  }
}

TEST(ScaledArtwork, FramesTouchingTheFacesEdgesAndZeroBytesAreMadeExactly) {
  // Frames that reach the first and last byte of the face and write 0 bytes.
  const fixtures::SyntheticArtwork synthetic(400);
  ScaledArtwork made;
  ASSERT_TRUE(made.Build(synthetic, 380, 240));
  for (const uint32_t frame : {0u, 5u, 7u, 11u, 55u, 77u, 192u}) {
    EXPECT_EQ(PictureWithFrame(made, frame), WholePictureResampled(synthetic, frame, 380, 240))
        << "frame " << frame;
  }
}

TEST(ScaledArtwork, SizesItCannotMakeAreRefused) {
  ScaledArtwork made;
  EXPECT_TRUE(made.Build(BuiltInArtwork(), 380, 240));
  // Needle entries hold 24-bit byte offsets: 16 MiB of face at most.
  for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{0, 240}, {380, 0},
                                      {2432 * 2, 1536}}) {
    EXPECT_FALSE(made.Build(BuiltInArtwork(), width, height)) << width << "x" << height;
    EXPECT_FALSE(made.IsBuilt()) << "a refused size leaves an artwork behind";
  }
}

}  // namespace
