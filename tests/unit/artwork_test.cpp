// SPDX-License-Identifier: MIT
// Invariants of the built-in artwork, at the face's size and at twice the size: the face, the
// needle frames patched over it, and the marks of the printed scale, measured from the pixels the
// program embeds. Positions are in design pixels, the face's pixels at its own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/scale.h"
#include "display/artwork.h"
#include "tests/unit/display_fixtures.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNoAngle = std::numeric_limits<double>::quiet_NaN();
constexpr double kPivotX = 150.4;
constexpr double kPivotY = 178.8;
constexpr double kFrameZeroAngleDeg = -137.4;
constexpr double kFrameStepDeg = 0.5;

// One artwork set and the files it was embedded from.
struct ArtworkSet {
  const char* name;
  const MeterArtwork& art;
  uint32_t scale;        // raster pixels per design pixel
  size_t faceBytes;      // width * 3 * height
  const char* suffix;    // of the data files' names
};

const ArtworkSet kSets[] = {
    {"1x", BuiltInArtwork(), 1, 175104, ""},
    {"2x", BuiltInArtwork2x(), 2, 700416, "@2x"},
};
const ArtworkSet& k1x = kSets[0];

struct Pixel {
  int x;
  int y;  // from the top
};

// A pixel of the set's raster.
Pixel PixelOf(const ArtworkSet& set, uint32_t offset) {
  const FaceGeometry g = set.art.Geometry();
  return {static_cast<int>(offset % g.RowBytes() / 3),
          static_cast<int>(g.height - 1 - offset / g.RowBytes())};
}

// The design point at the centre of a raster pixel.
struct Point {
  double x;
  double y;
};
Point DesignPoint(const ArtworkSet& set, Pixel p) {
  const double s = set.scale;
  return {(p.x + 0.5) / s - 0.5, (p.y + 0.5) / s - 0.5};
}

double FrameAngleDeg(uint32_t frame) { return kFrameZeroAngleDeg + kFrameStepDeg * frame; }

double DistanceFromPivot(Point p) { return std::hypot(p.x - kPivotX, p.y - kPivotY); }

double AngleFromPivotDeg(Point p) {
  return std::atan2(p.y - kPivotY, p.x - kPivotX) * 180.0 / kPi;
}

double Luminance(const uint8_t* bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; }

std::vector<uint8_t> ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(SWINGARM_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint32_t> FrameEntries(const ArtworkSet& set, uint32_t frame) {
  std::vector<uint32_t> entries;
  for (const uint32_t* e = set.art.NeedleFrame(frame); *e != 0; ++e) entries.push_back(*e);
  return entries;
}

const uint8_t* Face(const ArtworkSet& set) { return set.art.FacePixels(); }

std::vector<uint8_t> FaceWithFrame(const ArtworkSet& set, uint32_t frame) {
  return fixtures::PictureWithFrame(set.art, frame);
}

TEST(BuiltInArtwork, EmbedsTheCommittedDataFiles) {
  for (const ArtworkSet& set : kSets) {
    const std::string dir = "display/artwork/";
    const std::vector<uint8_t> face = ReadSourceFile(dir + "face" + set.suffix + ".bgr");
    ASSERT_EQ(face.size(), set.faceBytes) << set.name;
    ASSERT_EQ(set.art.Geometry().Bytes(), set.faceBytes) << set.name;
    EXPECT_TRUE(std::equal(face.begin(), face.end(), Face(set))) << set.name;

    // The frames lie back to back in the file, each with its terminating 0.
    const std::vector<uint8_t> needles = ReadSourceFile(dir + "needles" + set.suffix + ".bin");
    std::vector<uint8_t> embedded;
    for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
      std::vector<uint32_t> entries = FrameEntries(set, frame);
      entries.push_back(0);
      for (uint32_t e : entries) {
        for (int shift = 0; shift < 32; shift += 8) embedded.push_back(static_cast<uint8_t>(e >> shift));
      }
    }
    EXPECT_EQ(embedded, needles) << set.name;
  }
}

// The face pixel of a set at a design pixel: the raster pixel just right of and below its centre.
const uint8_t* FacePixel(const ArtworkSet& set, Pixel p) {
  const uint32_t s = set.scale;
  const uint32_t x = static_cast<uint32_t>(p.x) * s + s / 2, y = static_cast<uint32_t>(p.y) * s + s / 2;
  return Face(set) + set.art.Geometry().ByteOffset(x, y, 0);
}

// The pixel at radius r and angle_deg about the centre of the printed scale circle.
Pixel OnScaleCircle(double angle_deg, double r) {
  const double a = angle_deg * kPi / 180.0;
  return {static_cast<int>(std::lround(151.1 + r * std::cos(a))),
          static_cast<int>(std::lround(177.7 + r * std::sin(a)))};
}

TEST(FaceImage, ShowsTheMeterOnABlackSurround) {
  enum class Expect { kBlack, kLight, kDark };
  struct Case {
    Pixel pixel;
    Expect expect;
    const char* where;
  };
  const Case cases[] = {
      {{3, 3}, Expect::kBlack, "top left corner"},
      {{150, 8}, Expect::kBlack, "above the meter"},
      {{5, 96}, Expect::kBlack, "left of the meter"},
      {{298, 96}, Expect::kBlack, "right of the meter"},
      {{150, 186}, Expect::kBlack, "below the meter"},
      {{150, 75}, Expect::kLight, "dial under the scale"},
      {{40, 120}, Expect::kLight, "dial, lower left"},
      {{265, 120}, Expect::kLight, "dial, lower right"},
      {{151, 142}, Expect::kDark, "dark band of the opening"},
  };
  for (const ArtworkSet& set : kSets) {
    for (const Case& c : cases) {
      const uint8_t* p = FacePixel(set, c.pixel);
      switch (c.expect) {
        case Expect::kBlack: EXPECT_LE(std::max({p[0], p[1], p[2]}), 8) << c.where << " " << set.name; break;
        case Expect::kLight: EXPECT_GE(Luminance(p), 200.0) << c.where << " " << set.name; break;
        case Expect::kDark: EXPECT_LE(Luminance(p), 40.0) << c.where << " " << set.name; break;
      }
    }
  }
}

TEST(FaceImage, RedBandRunsFromZeroToPlusThreeOutsideTheArc) {
  constexpr double kBandMiddlePx = 126.0;
  for (const ArtworkSet& set : kSets) {
    for (double angle = -70.0; angle >= -43.0; angle -= 3.0) {
      const uint8_t* bgr = FacePixel(set, OnScaleCircle(angle, kBandMiddlePx));
      EXPECT_GT(bgr[2], 150) << angle << " " << set.name;
      EXPECT_LT(bgr[1], 110) << angle << " " << set.name;
      EXPECT_LT(bgr[0], 110) << angle << " " << set.name;
    }
    // Short of 0 and inside the arc the dial is plain.
    EXPECT_GT(Luminance(FacePixel(set, OnScaleCircle(-80.0, kBandMiddlePx))), 180.0) << set.name;
    EXPECT_GT(Luminance(FacePixel(set, OnScaleCircle(-55.0, 118.0))), 180.0) << set.name;
  }
}

// The 2x face is the 1x face drawn finer: each block of 2x2 pixels averages to about the pixel
// it stands for, lettering, marks and edges included.
TEST(FaceImage, AtTwiceTheSizeAveragesToTheFaceAtItsOwnSize) {
  const ArtworkSet& twice = kSets[1];
  const FaceGeometry g1 = k1x.art.Geometry(), g2 = twice.art.Geometry();
  double sum = 0.0, worst = 0.0;
  for (uint32_t y = 0; y < g1.height; ++y) {
    for (uint32_t x = 0; x < g1.width; ++x) {
      for (uint32_t ch = 0; ch < 3; ++ch) {
        double block = 0.0;
        for (uint32_t k = 0; k < 4; ++k) block += Face(twice)[g2.ByteOffset(2 * x + k % 2, 2 * y + k / 2, ch)];
        const double d = std::fabs(block / 4 - Face(k1x)[g1.ByteOffset(x, y, ch)]);
        sum += d;
        worst = std::max(worst, d);
      }
    }
  }
  // Noise is drawn per pixel, so the averages differ by about two levels; anything drawn half a
  // design pixel off makes that four and the worst byte more than a hundred.
  EXPECT_LT(sum / g1.Bytes(), 3.0);
  EXPECT_LT(worst, 80.0);
}

TEST(NeedleFrames, ListSortedUniqueBytesThatDifferFromTheFace) {
  for (const ArtworkSet& set : kSets) {
    const uint32_t faceBytes = set.art.Geometry().Bytes();
    for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
      const std::vector<uint32_t> entries = FrameEntries(set, frame);
      ASSERT_FALSE(entries.empty()) << frame << " " << set.name;
      uint32_t previous_offset = 0;
      for (size_t i = 0; i < entries.size(); ++i) {
        const uint32_t offset = NeedleEntryOffset(entries[i]);
        ASSERT_LT(offset, faceBytes) << "frame " << frame << " " << set.name;
        if (i > 0) {
          ASSERT_GT(offset, previous_offset) << "frame " << frame << " entry " << i << " " << set.name;
        }
        ASSERT_NE(NeedleEntryValue(entries[i]), Face(set)[offset])
            << "frame " << frame << " entry " << i << " " << set.name;
        previous_offset = offset;
      }
    }
  }
}

TEST(NeedleFrames, RestoringAFramesOffsetsFromTheFaceGivesTheFaceBack) {
  for (const ArtworkSet& set : kSets) {
    const std::vector<uint8_t> face(Face(set), Face(set) + set.art.Geometry().Bytes());
    for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
      std::vector<uint8_t> picture = FaceWithFrame(set, frame);
      ASSERT_NE(picture, face) << frame << " " << set.name;
      for (uint32_t e : FrameEntries(set, frame)) picture[NeedleEntryOffset(e)] = face[NeedleEntryOffset(e)];
      ASSERT_EQ(picture, face) << frame << " " << set.name;
    }
  }
}

TEST(NeedleFrames, PatchOnlyTheNeedleRegionAndReachTheScale) {
  for (const ArtworkSet& set : kSets) {
    // Design pixels 54..249 across and 48..163 down: every raster pixel of them.
    const int s = static_cast<int>(set.scale);
    for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
      double reach = 0.0;
      for (uint32_t e : FrameEntries(set, frame)) {
        const Pixel p = PixelOf(set, NeedleEntryOffset(e));
        ASSERT_GE(p.x, 54 * s) << frame << " " << set.name;
        ASSERT_LE(p.x, 249 * s + s - 1) << frame << " " << set.name;
        ASSERT_GE(p.y, 48 * s) << frame << " " << set.name;
        ASSERT_LE(p.y, 163 * s + s - 1) << frame << " " << set.name;
        reach = std::max(reach, DistanceFromPivot(DesignPoint(set, p)));
      }
      // The point ends just across the arc (about 123 px out) and no patch goes much beyond it.
      EXPECT_GE(reach, 124.0) << frame << " " << set.name;
      EXPECT_LE(reach, 132.0) << frame << " " << set.name;
    }
  }
}

// The needle's direction as seen from the pivot: the mean angle of the shaft's pixels weighted by
// how much darker the needle makes them.
double MeasureShaftAngleDeg(const ArtworkSet& set, uint32_t frame) {
  const std::vector<uint8_t> picture = FaceWithFrame(set, frame);
  double weight_sum = 0.0, angle_sum = 0.0;
  for (uint32_t e : FrameEntries(set, frame)) {
    const uint32_t offset = NeedleEntryOffset(e);
    if (offset % 3 != 0) continue;  // one visit per pixel, at its blue byte
    const Point p = DesignPoint(set, PixelOf(set, offset));
    const double r = DistanceFromPivot(p);
    if (r < 42.0 || r > 95.0) continue;  // the shaft over the dial
    const double darkening = Luminance(Face(set) + offset) - Luminance(picture.data() + offset);
    if (darkening <= 0.0) continue;
    weight_sum += darkening;
    angle_sum += darkening * AngleFromPivotDeg(p);
  }
  return weight_sum > 0.0 ? angle_sum / weight_sum : kNoAngle;
}

TEST(NeedleFrames, PointHalfADegreeApartFromTheRestPosition) {
  for (const ArtworkSet& set : kSets) {
    for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
      EXPECT_NEAR(MeasureShaftAngleDeg(set, frame), FrameAngleDeg(frame), 0.5)
          << "frame " << frame << " " << set.name;
    }
  }
}

// The angle of a mark's ink near its outer end, seen from the pivot, within a window about the
// expected angle; NaN when the window holds no ink.
double MeasureMarkAngleDeg(const ArtworkSet& set, double expected_deg) {
  constexpr double kInnerPx = 130.6, kOuterPx = 131.9, kWindowDeg = 2.0;
  const FaceGeometry g = set.art.Geometry();
  std::vector<std::pair<double, double>> samples;  // angle, luminance
  double paper = 0.0;
  for (uint32_t y = 40 * set.scale; y < 180 * set.scale; ++y) {
    for (uint32_t x = 0; x < g.width; ++x) {
      const Point p = DesignPoint(set, {static_cast<int>(x), static_cast<int>(y)});
      const double r = DistanceFromPivot(p);
      const double a = AngleFromPivotDeg(p);
      if (r < kInnerPx || r > kOuterPx || std::fabs(a - expected_deg) > kWindowDeg) continue;
      const double lum = Luminance(Face(set) + g.ByteOffset(x, y, 0));
      samples.emplace_back(a, lum);
      paper = std::max(paper, lum);
    }
  }
  double weight_sum = 0.0, angle_sum = 0.0;
  for (const auto& [angle, lum] : samples) {
    const double ink = paper - lum;
    weight_sum += ink;
    angle_sum += ink * angle;
  }
  const double pixels_per_design_pixel = static_cast<double>(set.scale * set.scale);
  return weight_sum > 100.0 * pixels_per_design_pixel ? angle_sum / weight_sum : kNoAngle;
}

struct MarkCase {
  float reading;
  uint32_t frame;  // the frame the scale table shows for the reading
  const char* kind;
};

const MarkCase kMarks[] = {
    {-20.0f, 2, "long"},  {-10.0f, 27, "long"},  {-7.0f, 46, "long"},  {-6.0f, 54, "short"},
    {-5.0f, 63, "long"},  {-4.0f, 74, "short"},  {-3.0f, 85, "long"},  {-2.0f, 98, "long"},
    {-1.0f, 114, "long"}, {-0.5f, 122, "short"}, {0.0f, 131, "long"},  {0.5f, 139, "short"},
    {1.0f, 149, "long"},  {2.0f, 169, "long"},   {3.0f, 192, "long"},
};

TEST(FaceMarks, StandWhereTheNeedlePointsForTheirReading) {
  for (const MarkCase& m : kMarks) {
    ASSERT_EQ(LookUpScaleFrame(m.reading), m.frame) << m.reading;
    for (const ArtworkSet& set : kSets) {
      EXPECT_NEAR(MeasureMarkAngleDeg(set, FrameAngleDeg(m.frame)), FrameAngleDeg(m.frame), 0.25)
          << "mark " << m.reading << " " << set.name;
    }
  }
}

// Both sets' records hold the same frame for every mark.
TEST(FaceMarks, GeneratorRecordMatchesTheScaleTable) {
  for (const ArtworkSet& set : kSets) {
    const std::vector<uint8_t> bytes =
        ReadSourceFile(std::string("display/artwork/marks") + set.suffix + ".txt");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    size_t next = 0;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      float reading = 0.0f;
      unsigned frame = 0;
      double angle = 0.0;
      char kind[8] = {};
      ASSERT_EQ(std::sscanf(line.c_str(), "%f %u %lf %7s", &reading, &frame, &angle, kind), 4) << line;
      ASSERT_LT(next, std::size(kMarks)) << line;
      const MarkCase& m = kMarks[next++];
      EXPECT_EQ(reading, m.reading) << line << " " << set.name;
      EXPECT_EQ(frame, m.frame) << line << " " << set.name;
      EXPECT_NEAR(angle, FrameAngleDeg(m.frame), 1e-9) << line << " " << set.name;
      EXPECT_STREQ(kind, m.kind) << line << " " << set.name;
    }
    EXPECT_EQ(next, std::size(kMarks)) << set.name;
  }
}

uint32_t ReadU32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t ReadU16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t ReadBigU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

constexpr size_t kIconImages = 9;  // eight bitmaps and the 256 px PNG

TEST(ProgramIcon, HoldsEightImagesInSixteenTwoHundredFiftySixAndTrueColour) {
  const std::vector<uint8_t> ico = ReadSourceFile("res/swingarm.ico");
  ASSERT_GE(ico.size(), 6u + kIconImages * 16u);
  EXPECT_EQ(ReadU16(ico, 0), 0u);
  EXPECT_EQ(ReadU16(ico, 2), 1u);  // an icon
  ASSERT_EQ(ReadU16(ico, 4), kIconImages);
  struct Expected {
    uint32_t size, bits;
  };
  const Expected expected[] = {{32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    const size_t entry = 6 + 16 * i;
    const uint32_t n = expected[i].size, bits = expected[i].bits;
    EXPECT_EQ(ico[entry], n) << i;
    EXPECT_EQ(ico[entry + 1], n) << i;
    EXPECT_EQ(ico[entry + 2], bits == 4 ? 16u : 0u) << i;
    EXPECT_EQ(ReadU16(ico, entry + 4), 1u) << i;
    EXPECT_EQ(ReadU16(ico, entry + 6), bits) << i;
    const uint32_t length = ReadU32(ico, entry + 8), at = ReadU32(ico, entry + 12);
    ASSERT_LE(static_cast<size_t>(at) + length, ico.size()) << i;

    // The bitmap: header, palette, colour rows and mask rows, each row padded to 4 bytes.
    EXPECT_EQ(ReadU32(ico, at), 40u) << i;
    EXPECT_EQ(ReadU32(ico, at + 4), n) << i;
    EXPECT_EQ(ReadU32(ico, at + 8), 2 * n) << i;
    EXPECT_EQ(ReadU16(ico, at + 12), 1u) << i;
    EXPECT_EQ(ReadU16(ico, at + 14), bits) << i;
    EXPECT_EQ(ReadU32(ico, at + 16), 0u) << i;
    const uint32_t palette = bits == 32 ? 0 : (1u << bits) * 4;
    const uint32_t colour_row = (n * bits + 31) / 32 * 4, mask_row = (n + 31) / 32 * 4;
    EXPECT_EQ(length, 40 + palette + (colour_row + mask_row) * n) << i;

    // The corners are see-through and the loudspeaker is not: count the mask's clear bits.
    const size_t mask = at + 40 + palette + colour_row * n;
    uint32_t opaque = 0;
    for (uint32_t y = 0; y < n; ++y) {
      for (uint32_t x = 0; x < n; ++x) {
        if (!(ico[mask + y * mask_row + x / 8] & (0x80 >> (x % 8)))) ++opaque;
      }
    }
    EXPECT_TRUE(ico[mask] & 0x80) << "bottom left pixel of image " << i;
    EXPECT_GT(opaque, n * n / 5) << i;
    EXPECT_LT(opaque, n * n * 4 / 5) << i;
  }
}

// Explorer's large icons want 256 px: the last image is the 256 px desktop icon's PNG file, as
// it is (the directory gives 0 for 256).
TEST(ProgramIcon, EndsWithTheLargeDesktopIconAsPng) {
  const std::vector<uint8_t> ico = ReadSourceFile("res/swingarm.ico");
  const std::vector<uint8_t> png = ReadSourceFile("res/icons/hicolor/256x256/apps/swingarm.png");
  ASSERT_GE(ico.size(), 6u + kIconImages * 16u);
  ASSERT_EQ(ReadU16(ico, 4), kIconImages);
  const size_t entry = 6 + 16 * (kIconImages - 1);
  EXPECT_EQ(ico[entry], 0u);
  EXPECT_EQ(ico[entry + 1], 0u);
  EXPECT_EQ(ico[entry + 2], 0u);
  EXPECT_EQ(ReadU16(ico, entry + 4), 1u);
  EXPECT_EQ(ReadU16(ico, entry + 6), 32u);
  const uint32_t length = ReadU32(ico, entry + 8), at = ReadU32(ico, entry + 12);
  ASSERT_EQ(static_cast<size_t>(at) + length, ico.size());
  EXPECT_TRUE(std::equal(ico.begin() + at, ico.end(), png.begin(), png.end()));
}

TEST(ProgramIcon, HasPngsAtTheDesktopIconSizes) {
  for (uint32_t n : {16u, 32u, 48u, 64u, 128u, 256u}) {
    const std::string size = std::to_string(n) + "x" + std::to_string(n);
    const std::vector<uint8_t> png = ReadSourceFile("res/icons/hicolor/" + size + "/apps/swingarm.png");
    ASSERT_GE(png.size(), 33u) << size;
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG") << size;
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR") << size;
    EXPECT_EQ(ReadBigU32(png, 16), n) << size;
    EXPECT_EQ(ReadBigU32(png, 20), n) << size;
    EXPECT_EQ(png[25], 6) << size << ": colour with alpha";
  }
}

// The scalable icon is the 256-unit drawing of the largest PNG: a square document holding the
// housing, the cone, its rim and three waves.
TEST(ProgramIcon, HasAScalableSvgOfTheFullDrawing) {
  const std::vector<uint8_t> bytes =
      ReadSourceFile("res/icons/hicolor/scalable/apps/io.github.quillon.Swingarm.svg");
  const std::string svg(bytes.begin(), bytes.end());
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg "), std::string::npos);
  EXPECT_NE(svg.find("width=\"256px\" height=\"256px\" viewBox=\"0 0 256 256\""), std::string::npos);
  size_t paths = 0;
  for (size_t at = svg.find("<path "); at != std::string::npos; at = svg.find("<path ", at + 1)) ++paths;
  EXPECT_EQ(paths, 6u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
