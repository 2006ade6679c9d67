// SPDX-License-Identifier: MIT
#include "display/damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include "tests/unit/display_fixtures.h"

// Checks the rectangle arithmetic that decides how much of the picture a copy of it must take
// again. Needle entries are first reduced to bounding rectangles, one per frame, and compared with
// hand-written values or a slower grid scan. Uniting, intersecting and containment are then tested
// alone, and finally CopyDamage is driven through sequences of received copies and lost content,
// using the measured bounds. Bounds are measured before a CopyDamage is built on them. The printer
// makes failed comparisons readable and stands outside the unnamed namespace so that GoogleTest
// can find it through the argument's type.
void PrintTo(const PictureRect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << "}";
}

namespace {

// Signed copies of the face size, matching the int fields of PictureRect and allowing coordinates
// such as -1 in the tables.
constexpr int kW = static_cast<int>(kFaceWidth);
constexpr int kH = static_cast<int>(kFaceHeight);
// Must not be 0: at byte offset 0 the entry would then be 0 as a whole and end the list.
constexpr uint8_t kSomeValue = 0x5A;

// Packs an entry as the tests need it, with the byte offset above the low 8 bits and the drawn
// value in them.
uint32_t EntryAt(uint32_t x, uint32_t y, uint32_t ch) {
  return (FaceByteOffset(x, y, ch) << 8) | kSomeValue;
}

TEST(NeedleFrameBoundsTest, AreThePixelsTheEntriesTouch) {
  struct Case {
    const char* what;
    std::vector<uint32_t> entries;  // the ending 0 entry is added
    PictureRect bounds;
  };
  // Rows are stored from the bottom up, so byte 0 belongs to the bottom-left pixel and the last
  // byte to the top-right one, while rectangles count from the top. For pixels (10, 20) and (40,
  // 5) the bounds start at (10, 5) and measure 40 - 10 + 1 = 31 by 20 - 5 + 1 = 16.
  const Case cases[] = {
      {"no entries", {}, PictureRect{}},
      {"one byte of the top-left pixel", {EntryAt(0, 0, 2)}, {0, 0, 1, 1}},
      {"the bottom-left pixel: byte 0 of the surface", {kSomeValue}, {0, kH - 1, 1, 1}},
      {"the last byte of the surface: the top-right pixel",
       {((kFaceBytes - 1) << 8) | 1u},
       {kW - 1, 0, 1, 1}},
      {"the three bytes of one pixel",
       {EntryAt(7, 9, 0), EntryAt(7, 9, 1), EntryAt(7, 9, 2)},
       {7, 9, 1, 1}},
      {"the bottom-right pixel", {EntryAt(kW - 1, kH - 1, 1)}, {kW - 1, kH - 1, 1, 1}},
      {"two pixels, the lower one first", {EntryAt(10, 20, 0), EntryAt(40, 5, 2)}, {10, 5, 31, 16}},
      {"a column at the right edge",
       {EntryAt(kW - 1, 60, 0), EntryAt(kW - 1, 50, 2)},
       {kW - 1, 50, 1, 11}},
      {"the four corners",
       {EntryAt(0, 0, 0), EntryAt(kW - 1, 0, 2), EntryAt(0, kH - 1, 1), EntryAt(kW - 1, kH - 1, 0)},
       {0, 0, kW, kH}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> frame = c.entries;
    frame.push_back(0);
    EXPECT_EQ(BoundsOfNeedleFrame(frame.data()), c.bounds) << c.what;
  }
}

// The geometry must be passed along with the entries, since the same byte offset means another row
// and column when rows are longer. The call without a geometry, in the test above, measures on the
// 1x face.
TEST(NeedleFrameBoundsTest, AreThePixelsTheEntriesTouchOnTheFaceAtTwiceTheSize) {
  const FaceGeometry& g = kFaceGeometry2x;
  const int w = static_cast<int>(g.width);
  const int h = static_cast<int>(g.height);
  const auto at = [&g](uint32_t x, uint32_t y, uint32_t ch) {
    return (g.ByteOffset(x, y, ch) << 8) | kSomeValue;
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> entries;  // the ending 0 entry is added
    PictureRect bounds;
  };
  const Case cases[] = {
      {"byte 0 of the surface: the bottom-left pixel", {kSomeValue}, {0, h - 1, 1, 1}},
      {"the last byte of the surface: the top-right pixel",
       {((g.Bytes() - 1) << 8) | 1u},
       {w - 1, 0, 1, 1}},
      {"a pixel beyond the 1x face's rows and columns", {at(400, 300, 2)}, {400, 300, 1, 1}},
      {"the four corners",
       {at(0, 0, 0), at(g.width - 1, 0, 2), at(0, g.height - 1, 1),
        at(g.width - 1, g.height - 1, 0)},
       {0, 0, w, h}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> frame = c.entries;
    frame.push_back(0);
    EXPECT_EQ(BoundsOfNeedleFrame(frame.data(), g), c.bounds) << c.what;
  }
}

// The bounds of each frame, found another way: every touched pixel marked on a grid, then the
// extreme rows and columns that hold a mark.
PictureRect BoundsByGridScan(const uint32_t* frame, const FaceGeometry& g) {
  const int w = static_cast<int>(g.width);
  const int h = static_cast<int>(g.height);
  std::vector<bool> touched(g.width * g.height);
  for (const uint32_t* e = frame; *e != 0; ++e) {
    const uint32_t offset = NeedleEntryOffset(*e);
    // The division counts rows from the bottom of the picture, and the subtraction turns that into
    // a row from the top: offset 0 gives height - 1.
    const uint32_t row = g.height - 1 - offset / g.RowBytes();
    // Dividing by the 3 bytes of a pixel drops the colour channel, so several entries for one
    // pixel set the same mark.
    touched[row * g.width + (offset % g.RowBytes()) / 3] = true;
  }
  // These starting values lie outside the grid on the far side, so the first mark replaces all
  // four. A right still at -1 afterwards means that nothing was marked.
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!touched[static_cast<size_t>(y * w + x)]) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return PictureRect{};
  // The extremes are inclusive, hence the + 1: a single marked pixel gives a width and height of
  // 1.
  return PictureRect{left, top, right - left + 1, bottom - top + 1};
}

TEST(NeedleFrameBoundsTest, MeasuresEveryFrameOfTheArtwork) {
  const fixtures::SyntheticArtwork synthetic(40);
  const MeterArtwork* artworks[] = {&synthetic, &BuiltInArtwork(), &BuiltInArtwork2x()};
  for (const MeterArtwork* artwork : artworks) {
    NeedleFrameBounds bounds;
    bounds.Measure(*artwork);
    EXPECT_EQ(bounds.Whole(), WholePictureRect(artwork->Geometry()));
    for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
      const PictureRect expected =
          BoundsByGridScan(artwork->NeedleFrame(i), artwork->Geometry());
      // Without this check, a frame with no entries could match an empty result and prove nothing.
      ASSERT_FALSE(expected.IsEmpty()) << "frame " << i << " draws nothing; nothing is tested";
      EXPECT_EQ(bounds.Of(i), expected) << "frame " << i;
    }
  }
}

TEST(PictureRectTest, UnionIntersectionAndContainment) {
  const PictureRect kEmpty{};
  const PictureRect kEmptyElsewhere{250, 150, 0, 7};  // no width: empty, wherever it lies
  const PictureRect kWhole = WholeFaceRect();
  struct Case {
    const char* what;
    PictureRect a;
    PictureRect b;
    PictureRect united;
    PictureRect common;
    bool aHoldsB;
  };
  // Right and bottom edges are exclusive. For {0, 0, 10, 10} and {5, 8, 10, 10} the union reaches
  // to 15 and 18, and the common part runs from (5, 8) to (10, 10), so it is 5 x 2. Rectangles
  // that merely meet at x = 4 share nothing. An empty rectangle adds nothing to a union, wherever
  // it lies, and counts as contained even in another empty one.
  const Case cases[] = {
      {"both empty", kEmpty, kEmptyElsewhere, kEmpty, kEmpty, true},
      {"empty and not", kEmpty, {3, 4, 5, 6}, {3, 4, 5, 6}, kEmpty, false},
      {"not and an empty one elsewhere", {3, 4, 5, 6}, kEmptyElsewhere, {3, 4, 5, 6}, kEmpty, true},
      {"one inside the other",
       {10, 10, 50, 40},
       {20, 15, 5, 5},
       {10, 10, 50, 40},
       {20, 15, 5, 5},
       true},
      {"the same", {8, 9, 10, 11}, {8, 9, 10, 11}, {8, 9, 10, 11}, {8, 9, 10, 11}, true},
      {"overlapping", {0, 0, 10, 10}, {5, 8, 10, 10}, {0, 0, 15, 18}, {5, 8, 5, 2}, false},
      {"apart", {0, 0, 2, 2}, {100, 50, 3, 1}, {0, 0, 103, 51}, kEmpty, false},
      {"side by side, sharing no pixel", {0, 0, 4, 4}, {4, 0, 4, 4}, {0, 0, 8, 4}, kEmpty, false},
      {"the whole face and its bottom-right pixel",
       kWhole,
       {kW - 1, kH - 1, 1, 1},
       kWhole,
       {kW - 1, kH - 1, 1, 1},
       true},
      {"the whole face and a pixel past its right edge",
       kWhole,
       {kW, 10, 1, 1},
       {0, 0, kW + 1, kH},
       kEmpty,
       false},
      {"the whole face and the picture's first column above it",
       kWhole,
       {0, -1, 1, 1},
       {0, -1, kW, kH + 1},
       kEmpty,
       false},
  };
  // Union and intersection must not depend on the order of their arguments, so both orders are
  // tried. Containment does depend on it and is asked one way only.
  for (const Case& c : cases) {
    EXPECT_EQ(UniteRects(c.a, c.b), c.united) << c.what;
    EXPECT_EQ(UniteRects(c.b, c.a), c.united) << c.what << " (the other way round)";
    EXPECT_EQ(IntersectRects(c.a, c.b), c.common) << c.what;
    EXPECT_EQ(IntersectRects(c.b, c.a), c.common) << c.what << " (the other way round)";
    EXPECT_EQ(RectContains(c.a, c.b), c.aHoldsB) << c.what;
  }
  EXPECT_FALSE(RectContains(kEmpty, PictureRect{0, 0, 1, 1})) << "an empty rectangle holds a pixel";
  EXPECT_NE((PictureRect{0, 0, 1, 1}), (PictureRect{0, 0, 1, 2}));
  EXPECT_NE((PictureRect{0, 0, 1, 1}), (PictureRect{1, 0, 1, 1}));
}

// Artwork whose frame i touches the single pixel (Dot(i).x, Dot(i).y), so that every frame's
// bounds are known without measuring them.
class DotArtwork final : public MeterArtwork {
 public:
  DotArtwork() : face_(kFaceBytes, 0x11) {
    for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
      // One entry and the ending 0 make up the whole frame. Channel 1 is arbitrary, since bounds
      // ignore the channel.
      frames_[i][0] =
          EntryAt(static_cast<uint32_t>(Dot(i).left), static_cast<uint32_t>(Dot(i).top), 1);
      frames_[i][1] = 0;
    }
  }
  // Frame 7 gives the pixel (107, 7). The column differs from frame to frame, so two frames never
  // share a dot, and the remainder keeps the row on the face when the index reaches its height.
  static PictureRect Dot(uint32_t i) {
    return PictureRect{static_cast<int>(i + 100), static_cast<int>(i % kFaceHeight), 1, 1};
  }
  const uint8_t* FacePixels() const override { return face_.data(); }
  const uint32_t* NeedleFrame(uint32_t index) const override { return frames_[index]; }

 private:
  std::vector<uint8_t> face_;
  uint32_t frames_[kNeedleFrameCount][2];
};

// The bounding rectangle of both dots, not just the two pixels: Dots(3, 7) spans (103, 3) to (107,
// 7) and is {103, 3, 5, 5}.
PictureRect Dots(uint32_t a, uint32_t b) {
  return UniteRects(DotArtwork::Dot(a), DotArtwork::Dot(b));
}

// A scenario is a script for one copy of the picture: kOwe declares its content lost, kReceive
// records a rectangle it took while a given frame was drawn, and kExpect asks what it still lacks
// if a given frame is drawn now.
TEST(CopyDamageTest, OwesOnlyWhatTheNeedleChangedSinceTheCopyWasMade) {
  enum Kind { kOwe, kReceive, kExpect };
  struct Step {
    Kind kind;
    uint32_t frame;    // kReceive: drawn when the copy was made; kExpect: drawn now
    PictureRect rect;  // kReceive: what the copy took; kExpect: what it must still take
  };
  struct Scenario {
    const char* what;
    std::vector<Step> steps;
  };
  const PictureRect kWhole = WholeFaceRect();
  // A debt is settled only by a rectangle that contains all of it. After a whole copy at frame 3,
  // taking just Dot(7) at frame 7 leaves Dots(3, 7) owed in full, and a move to frame 9 widens
  // that to {103, 3, 7, 7}. Keeping too much costs some extra copying, whereas dropping a part
  // would leave an old needle visible.
  const Scenario scenarios[] = {
      {"a new copy owes the whole picture, whatever the needle shows",
       {{kExpect, 0, kWhole}, {kExpect, 150, kWhole}}},
      {"nothing while the needle stays; the two frames' bounds when it moves",
       {{kReceive, 3, kWhole},
        {kExpect, 3, {}},
        {kExpect, 7, Dots(3, 7)},
        {kExpect, 192, Dots(3, 192)}}},
      {"a copy of what was pending settles it, and the next move owes from there",
       {{kReceive, 3, kWhole},
        {kReceive, 7, Dots(3, 7)},
        {kExpect, 7, {}},
        {kExpect, 3, Dots(7, 3)},
        {kExpect, 12, Dots(7, 12)}}},
      {"a copy of a part that misses some of it keeps all of it owed",
       {{kReceive, 3, kWhole},
        {kReceive, 7, DotArtwork::Dot(7)},
        {kExpect, 7, Dots(3, 7)},
        {kExpect, 9, UniteRects(Dots(3, 7), DotArtwork::Dot(9))}}},
      {"a copy made while nothing was owed leaves nothing owed",
       {{kReceive, 3, kWhole}, {kReceive, 3, {}}, {kExpect, 3, {}}}},
      {"a paint of the whole picture settles even the whole debt",
       {{kExpect, 40, kWhole}, {kReceive, 40, kWhole}, {kExpect, 40, {}}}},
      {"a partial paint does not settle the whole debt",
       {{kReceive, 40, {0, 0, 10, 10}}, {kExpect, 40, kWhole}}},
      {"once the copy's content is lost, it owes everything again",
       {{kReceive, 3, kWhole}, {kOwe, 0, {}}, {kExpect, 3, kWhole}, {kExpect, 4, kWhole}}},
  };
  DotArtwork artwork;
  NeedleFrameBounds bounds;
  bounds.Measure(artwork);
  for (const Scenario& s : scenarios) {
    // Built anew for each scenario, so that it begins by owing the whole picture; the first
    // scenario relies on this by expecting before anything was received.
    CopyDamage damage(bounds);
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      switch (step.kind) {
        case kOwe:
          damage.OweWholePicture();
          break;
        case kReceive:
          damage.NoteReceived(step.rect, step.frame);
          break;
        case kExpect:
          // Asking does not record the frame. After a copy at frame 3, asking about 7 and then 192
          // yields Dots(3, 192) for the second, with no trace of 7.
          EXPECT_EQ(damage.Pending(step.frame), step.rect) << s.what << ", step " << i;
          break;
      }
    }
  }
}

TEST(CopyDamageTest, ACopyOfThePictureAtTwiceTheSizeOwesAllOfIt) {
  const MeterArtwork& twice = BuiltInArtwork2x();
  NeedleFrameBounds bounds;
  bounds.Measure(twice);
  // Written as numbers, so the expected size does not come from the geometry being tested.
  const PictureRect kWhole{0, 0, 608, 384};
  CopyDamage damage(bounds);
  damage.OweWholePicture();
  EXPECT_EQ(damage.Pending(0), kWhole);
  damage.NoteReceived(WholeFaceRect(), 0);  // the 1x picture's whole is only its top-left part
  EXPECT_EQ(damage.Pending(0), kWhole);
  damage.NoteReceived(kWhole, 0);
  EXPECT_EQ(damage.Pending(0), PictureRect{});
  // The last copy was made at frame 0, so the old needle's bounds must be repaired and the new
  // one's drawn.
  EXPECT_EQ(damage.Pending(131), UniteRects(bounds.Of(0), bounds.Of(131)));
  damage.OweWholePicture();
  EXPECT_EQ(damage.Pending(131), kWhole);
}

}  // namespace
