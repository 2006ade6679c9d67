// SPDX-License-Identifier: MIT
// The frame matcher every end-to-end check relies on, against a tiny synthetic meter whose
// frames overlap like the needle's, and against the built-in artwork.
#include "tools/frame_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/scale.h"
#include "display/artwork.h"

namespace {

// A 32x16 face; frame i paints three neighbouring pixels of a band that starts at row 5, so
// neighbouring frames share two pixels (with different values), as needle frames do.
constexpr FaceGeometry kTiny{32, 16};
// Rows 0 to 4 hold only the face in every frame. The matcher is expected to work out this same
// number and to find the meter in a larger picture by those rows.
constexpr uint32_t kFirstNeedleRow = 5;
constexpr uint32_t kNeedleLeft = 4;
// The needle keeps to columns 4 to 27. The cover test depends on this: its menus end at column 3
// or begin at column 28, right beside the band.
constexpr uint32_t kNeedleBandWidth = 24;
constexpr uint32_t kPixelsPerFrame = 3;

struct Spot {
  uint32_t x, y;
};

// Lays the frames along the band like text that wraps at its right edge. Frame 40 with k = 1 gives
// p = 41, so x = 4 + 17 = 21 and y = 5 + 1 = 6. Frame 192 ends at p = 194, which is x = 6, y = 13,
// still inside the 16 rows.
Spot NeedlePixel(uint32_t frame, uint32_t k) {
  const uint32_t p = frame + k;
  return {kNeedleLeft + p % kNeedleBandWidth, kFirstNeedleRow + p / kNeedleBandWidth};
}

class TinyArtwork final : public MeterArtwork {
 public:
  TinyArtwork() : face_(kTiny.Bytes()) {
    // Values run from 1 to 251, so no face byte is 0 and a black picture cannot pass for the face.
    for (size_t i = 0; i < face_.size(); ++i) face_[i] = static_cast<uint8_t>(1 + (i * 167 + 13) % 251);
    frames_.resize(kNeedleFrameCount);
    for (uint32_t f = 0; f < kNeedleFrameCount; ++f) {
      for (uint32_t k = 0; k < kPixelsPerFrame; ++k) {
        const Spot s = NeedlePixel(f, k);
        for (uint32_t ch = 0; ch < 3; ++ch) {
          const uint32_t o = kTiny.ByteOffset(s.x, s.y, ch);
          // The mask runs from 1 to 127 and is never 0, so each drawn byte differs from the face
          // below it. Neighbouring frames have different masks, so the pixels they share tell them
          // apart: frames 10 and 11 both draw p = 11 and 12, with masks 11 and 12.
          const uint8_t value = static_cast<uint8_t>(face_[o] ^ (1 + f % 127));  // never the face's
          frames_[f].push_back(o << 8 | value);
        }
      }
      // Ends the list; Compose reads entries until it meets a 0.
      frames_[f].push_back(0);
    }
  }
  const uint8_t* FacePixels() const override { return face_.data(); }
  const uint32_t* NeedleFrame(uint32_t index) const override { return frames_[index].data(); }
  // The tiny size has to be reported here, because Compose and the matcher take the number of face
  // bytes and the layout from the artwork.
  FaceGeometry Geometry() const override { return kTiny; }

 private:
  std::vector<uint8_t> face_;
  std::vector<std::vector<uint32_t>> frames_;
};

// The surface as the composer leaves it when it writes the frames in turn without erasing.
std::vector<uint8_t> Compose(const MeterArtwork& art, std::initializer_list<uint32_t> frames) {
  const FaceGeometry g = art.Geometry();
  std::vector<uint8_t> s(art.FacePixels(), art.FacePixels() + g.Bytes());
  for (uint32_t f : frames) {
    // A later frame overwrites the bytes it shares with an earlier one, so the order of the list
    // matters. An empty list leaves the bare face.
    for (const uint32_t* e = art.NeedleFrame(f); *e != 0; ++e) s[NeedleEntryOffset(*e)] = NeedleEntryValue(*e);
  }
  return s;
}

// The surface as a screen shows it, at (atX, atY) in a black picture of width x height, cut off
// where it reaches past the picture's edges.
RgbImage Screenshot(const std::vector<uint8_t>& surface, FaceGeometry g, int width, int height,
                    int atX = 0, int atY = 0) {
  RgbImage img{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height) * 3, 0)};
  for (uint32_t y = 0; y < g.height; ++y) {
    for (uint32_t x = 0; x < g.width; ++x) {
      const int sx = atX + static_cast<int>(x), sy = atY + static_cast<int>(y);
      // Only the right and bottom edges are checked, so atX and atY must be 0 or more.
      if (sx >= width || sy >= height) continue;
      const size_t at = (static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)) * 3;
      const uint32_t o = g.ByteOffset(x, y, 0);
      // The surface keeps a pixel's channels in the opposite order to the image, so bytes 0 and 2
      // change places.
      img.rgb[at] = surface[o + 2];
      img.rgb[at + 1] = surface[o + 1];
      img.rgb[at + 2] = surface[o];
    }
  }
  return img;
}

RgbImage TinyScreenshot(const std::vector<uint8_t>& surface) {
  return Screenshot(surface, kTiny, static_cast<int>(kTiny.width), static_cast<int>(kTiny.height));
}

// The pointer reaches into the image's own bytes, so writing through it alters the picture. The
// caller keeps x and y inside the image.
uint8_t* PixelAt(RgbImage& img, uint32_t x, uint32_t y) {
  return &img.rgb[(static_cast<size_t>(y) * static_cast<size_t>(img.width) + x) * 3];
}

class FrameMatcherTest : public ::testing::Test {
 protected:
  // Must stay declared before the two matchers: members are initialised in declaration order, and
  // both matchers are built from it.
  TinyArtwork art_;
  FrameMatcher whole_{art_, MatchArea::kWholeFace};
  FrameMatcher needleArea_{art_, MatchArea::kNeedleArea};
};

TEST_F(FrameMatcherTest, IdentifiesEveryFrameShownExactly) {
  for (uint32_t f = 0; f < kNeedleFrameCount; ++f) {
    const RgbImage img = TinyScreenshot(Compose(art_, {f}));
    for (const FrameMatcher* m : {&whole_, &needleArea_}) {
      const FrameMatch match = m->Match(img);
      ASSERT_TRUE(match.located) << f;
      EXPECT_EQ(match.atX, 0) << f;
      EXPECT_EQ(match.atY, 0) << f;
      ASSERT_EQ(match.frame, static_cast<int>(f));
    }
  }
}

TEST_F(FrameMatcherTest, TakesAPictureOneByteOrOnePixelOffForNoFrameAndNamesTheNearest) {
  constexpr uint32_t kShown = 40;
  enum class Change { kOneLevelBrighter, kFaceColour };
  struct Case {
    const char* what;
    Spot pixel;
    Change change;
    // Counted in bytes, not pixels: one brighter channel gives 1, a whole pixel put back to the
    // face gives 3.
    size_t differing;
  };
  const Case cases[] = {
      {"a needle pixel one level brighter", NeedlePixel(kShown, 1), Change::kOneLevelBrighter, 1},
      {"a face pixel far from the needle one level brighter", {30, 14}, Change::kOneLevelBrighter, 1},
      {"a face pixel of the untouched rows one level brighter", {3, 1}, Change::kOneLevelBrighter, 1},
      {"the needle's first pixel not drawn", NeedlePixel(kShown, 0), Change::kFaceColour, 3},
  };
  const std::vector<uint8_t> face = Compose(art_, {});
  for (const Case& c : cases) {
    RgbImage img = TinyScreenshot(Compose(art_, {kShown}));
    uint8_t* px = PixelAt(img, c.pixel.x, c.pixel.y);
    if (c.change == Change::kOneLevelBrighter) {
      // The cast wraps 255 to 0, which still leaves exactly one byte different.
      px[1] = static_cast<uint8_t>(px[1] + 1);
    } else {
      const uint32_t o = kTiny.ByteOffset(c.pixel.x, c.pixel.y, 0);
      px[0] = face[o + 2];
      px[1] = face[o + 1];
      px[2] = face[o];
    }
    // Only the whole-face matcher is asked, since pixels (30, 14) and (3, 1) lie outside the
    // needle's rectangle.
    const FrameMatch match = whole_.Match(img);
    // Holds even for the change in row 1, because a picture of exactly the face's size needs no
    // search. In a larger picture a change in those rows means that no meter is found.
    EXPECT_TRUE(match.located) << c.what;
    EXPECT_EQ(match.frame, kNoFrame) << c.what;
    // With its first pixel missing, frame 40 is off by 3 bytes, while frame 41 is off by 9: both
    // shared pixels have other values and its third pixel is not drawn.
    EXPECT_EQ(match.nearest, static_cast<int>(kShown)) << c.what;
    EXPECT_EQ(match.differing, c.differing) << c.what;
  }
}

TEST_F(FrameMatcherTest, TakesTwoOverlaidFramesForNeither) {
  struct Case {
    uint32_t first, second;  // the second drawn over the first without erasing it
  };
  // The pairs share two pixels (10 and 11, in both orders), one (10 and 12) or none (the rest).
  // For 10 under 11, the pixel at p = 10 survives from the first frame, so frame 11 is still 3
  // bytes off.
  const Case cases[] = {{10, 11}, {11, 10}, {10, 12}, {10, 13}, {100, 30}, {0, 192}};
  for (const Case& c : cases) {
    const RgbImage img = TinyScreenshot(Compose(art_, {c.first, c.second}));
    for (const FrameMatcher* m : {&whole_, &needleArea_}) {
      const FrameMatch match = m->Match(img);
      EXPECT_EQ(match.frame, kNoFrame) << c.first << " under " << c.second;
      EXPECT_GT(match.differing, 0u) << c.first << " under " << c.second;
    }
  }
}

TEST_F(FrameMatcherTest, TakesTheFaceAloneForNoFrame) {
  // Every frame draws something, so the bare face misses each one by all of its bytes.
  const FrameMatch match = whole_.Match(TinyScreenshot(Compose(art_, {})));
  EXPECT_TRUE(match.located);
  EXPECT_EQ(match.frame, kNoFrame);
  // Three channels of three pixels, so 9 bytes.
  EXPECT_EQ(match.differing, 3 * kPixelsPerFrame);
}

TEST_F(FrameMatcherTest, NeedleAreaLooksPastACoverOutsideTheNeedlesRectangleOnly) {
  constexpr uint32_t kShown = 100;  // pixels (8..10, 9)
  struct Case {
    const char* what;
    uint32_t left, top, right, bottom;  // the covered pixels, inclusive
    bool seenInNeedleArea;
  };
  // The needle's rectangle over all frames is columns 4 to 27 and rows 5 to 13. The first two
  // menus stay outside it; the third hides all three pixels of frame 100.
  const Case cases[] = {
      {"a menu in the lower right corner", 28, 12, 31, 15, true},
      {"a menu along the left edge", 0, 6, 3, 15, true},
      {"a menu over the needle", 6, 8, 12, 10, false},
  };
  for (const Case& c : cases) {
    RgbImage img = TinyScreenshot(Compose(art_, {kShown}));
    for (uint32_t y = c.top; y <= c.bottom; ++y) {
      for (uint32_t x = c.left; x <= c.right; ++x) {
        uint8_t* px = PixelAt(img, x, y);
        px[0] = px[1] = px[2] = 0xF0;
      }
    }
    EXPECT_EQ(whole_.Match(img).frame, kNoFrame) << c.what;
    EXPECT_EQ(needleArea_.Match(img).frame, c.seenInNeedleArea ? static_cast<int>(kShown) : kNoFrame)
        << c.what;
  }
}

TEST_F(FrameMatcherTest, FindsTheMeterInALargerPictureByTheRowsAboveEveryNeedle) {
  EXPECT_EQ(whole_.UntouchedTopRows(), kFirstNeedleRow);
  for (uint32_t f = 0; f < kNeedleFrameCount; ++f) {
    // The face covers columns 7 to 38 and rows 5 to 20, so it lies wholly inside the 60x40
    // picture. Each frame is tried because the place found must not depend on the needle.
    const FrameMatch match = whole_.Match(Screenshot(Compose(art_, {f}), kTiny, 60, 40, 7, 5));
    ASSERT_TRUE(match.located) << f;
    EXPECT_EQ(match.atX, 7) << f;
    EXPECT_EQ(match.atY, 5) << f;
    ASSERT_EQ(match.frame, static_cast<int>(f));
  }
}

TEST_F(FrameMatcherTest, FindsNoMeterWhereItsFaceIsNot) {
  struct Case {
    const char* what;
    RgbImage img;
  };
  const std::vector<uint8_t> shown = Compose(art_, {3});
  RgbImage topRowsTouched = Screenshot(shown, kTiny, 60, 40, 7, 5);
  // This is face pixel (20, 2), above the first needle row. Flipping one bit of one byte is enough
  // to lose the meter.
  PixelAt(topRowsTouched, 7 + 20, 5 + 2)[0] ^= 1;
  const Case cases[] = {
      {"a black screen", RgbImage{60, 40, std::vector<uint8_t>(60 * 40 * 3, 0)}},
      {"a picture narrower than the face", Screenshot(shown, kTiny, 31, 40)},
      {"the face cut off by the picture's right edge", Screenshot(shown, kTiny, 60, 40, 40, 5)},
      {"the face's rows above the needle changed", topRowsTouched},
  };
  for (const Case& c : cases) {
    const FrameMatch match = whole_.Match(c.img);
    EXPECT_FALSE(match.located) << c.what;
    EXPECT_EQ(match.frame, kNoFrame) << c.what;
  }
}

TEST(FrameMatcherOnBuiltInArtwork, IdentifiesFramesInTheWindowAndOnTheWholeScreen) {
  const MeterArtwork& art = BuiltInArtwork();
  const FrameMatcher matcher(art, MatchArea::kWholeFace);
  // The two ends of the last frame's range are not enough on their own, so a frame at zero VU is
  // tried as well.
  for (uint32_t f : {kNeedleRestFrame, kNeedleZeroVuFrame, kNeedleFrameCount - 1}) {
    const std::vector<uint8_t> surface = Compose(art, {f});
    EXPECT_EQ(matcher.Match(Screenshot(surface, kFaceGeometry, 304, 192)).frame, static_cast<int>(f));
    const FrameMatch onScreen = matcher.Match(Screenshot(surface, kFaceGeometry, 400, 300, 21, 37));
    EXPECT_EQ(onScreen.atX, 21);
    EXPECT_EQ(onScreen.atY, 37);
    EXPECT_EQ(onScreen.frame, static_cast<int>(f));
  }
  EXPECT_EQ(matcher.Match(Screenshot(Compose(art, {130, 131}), kFaceGeometry, 304, 192)).frame,
            kNoFrame);
}

// The probe's sets: the program's artwork and the one at twice the size.
TEST(ArtworkSetMatcher, PicksTheSetByTheWindowsSizeOrFindsItsFaceOnTheScreen) {
  const MeterArtwork& once = BuiltInArtwork();
  const MeterArtwork& twice = BuiltInArtwork2x();
  // The order of this list gives the set numbers expected below: 0 for the program's size, 1 for
  // twice the size.
  const ArtworkSetMatcher matcher({&once, &twice}, MatchArea::kWholeFace);
  struct Case {
    const char* what;
    const MeterArtwork& art;
    int width, height, atX, atY;
    int set;
  };
  // The first two pictures are exactly as large as a face, so the size picks the set. The others
  // match neither size and must be searched: in the last, the 608x384 face at (5, 25) ends at 613
  // and 409, inside 618x414.
  const Case cases[] = {
      {"a 304x192 window", once, 304, 192, 0, 0, 0},
      {"a 608x384 window", twice, 608, 384, 0, 0, 1},
      {"the 1x meter on a screen", once, 1024, 768, 40, 60, 0},
      {"the 2x meter on a screen", twice, 1024, 768, 300, 200, 1},
      {"the 2x meter in a frame with decorations", twice, 618, 414, 5, 25, 1},
  };
  for (const Case& c : cases) {
    for (uint32_t f : {kNeedleRestFrame, kNeedleZeroVuFrame, kNeedleFrameCount - 1}) {
      int set = -1;
      const FrameMatch match = matcher.Match(
          Screenshot(Compose(c.art, {f}), c.art.Geometry(), c.width, c.height, c.atX, c.atY), &set);
      EXPECT_EQ(set, c.set) << c.what;
      EXPECT_EQ(match.atX, c.atX) << c.what;
      EXPECT_EQ(match.atY, c.atY) << c.what;
      EXPECT_EQ(match.frame, static_cast<int>(f)) << c.what << ", frame " << f;
    }
    int set = -1;
    const FrameMatch overlaid = matcher.Match(
        Screenshot(Compose(c.art, {100, 104}), c.art.Geometry(), c.width, c.height, c.atX, c.atY),
        &set);
    // Two overlaid needles spoil the frame but not the choice of set, which is still reported.
    EXPECT_EQ(set, c.set) << c.what;
    EXPECT_EQ(overlaid.frame, kNoFrame) << c.what << ", two frames";
  }
}

TEST(ArtworkSetMatcher, FindsNoMeterOfTheOtherSize) {
  const MeterArtwork& once = BuiltInArtwork();
  const MeterArtwork& twice = BuiltInArtwork2x();
  struct Case {
    const char* what;
    const MeterArtwork& only;  // the one set compared with
    const MeterArtwork& shown;
  };
  const Case cases[] = {
      {"a 2x window against the 1x set", once, twice},
      {"a 1x window against the 2x set", twice, once},
  };
  for (const Case& c : cases) {
    const ArtworkSetMatcher matcher({&c.only}, MatchArea::kWholeFace);
    const FaceGeometry g = c.shown.Geometry();
    // Starts at a valid set number, so the -1 expected below can only come from Match.
    int set = 0;
    const FrameMatch match = matcher.Match(
        Screenshot(Compose(c.shown, {kNeedleZeroVuFrame}), g, static_cast<int>(g.width),
                   static_cast<int>(g.height)),
        &set);
    EXPECT_FALSE(match.located) << c.what;
    EXPECT_EQ(match.frame, kNoFrame) << c.what;
    EXPECT_EQ(set, -1) << c.what;
  }
}

}  // namespace
