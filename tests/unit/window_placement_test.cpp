// SPDX-License-Identifier: MIT
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The Windows meter's outer size on a classic frame: a 304x192 client area, a 3 px frame and
// a 19 px caption band (the frame's top edge included).
constexpr int32_t kWidth = 310;
constexpr int32_t kHeight = 217;
// Measured from the window's top edge, so it holds the 3 px frame and the 19 px caption: 22 + 192
// + 3 gives the height of 217.
constexpr int32_t kCaption = 22;
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kTextAbc = 0x00636261;  // "abc" read as the 4 bytes of a number: 6513249

// Size and caption stay fixed, so a case differs only in its position and work areas.
WindowFrame At(int32_t x, int32_t y) { return {x, y, kWidth, kHeight, kCaption}; }

const WorkArea kLaptop{{0, 0, 1024, 768}, true};
// The same screen with a 40 px task bar along its bottom.
const WorkArea kLaptopWithBar{{0, 0, 1024, 728}, true};
// A second monitor to the right of the laptop, and one to its left (negative positions).
const WorkArea kRight{{1024, 0, 2048, 768}, false};
// The edges are left, top, right and bottom, so this area is 1280 wide and 1024 high.
const WorkArea kLeft{{-1280, -200, 0, 824}, false};

// Centred on kLaptop: ((1024 - 310) / 2, (768 - 217) / 2).
constexpr int32_t kCentreX = 357;
// The division drops the half pixel: 551 / 2 gives 275.
constexpr int32_t kCentreY = 275;

// A window that may stay is expected back at its own coordinates with moved false; a changed
// position comes with moved true.
struct Case {
  std::string what;
  WindowFrame frame;
  std::vector<WorkArea> areas;
  WindowPosition expected;
};

// The limits are pinned from both sides: a window stays with 64 px of caption width and 10 px of
// its height on screen, and moves with 63 or 9. At y = 758 the rows 758 to 767 show, which is 10;
// at y = -12 the caption ends at 10, so again 10 show. Both limits must hold: the 29x21 corner is
// high enough but too narrow. With the task bar the area ends at 728, so y = 720 leaves 8 rows and
// the window is centred at (728 - 217) / 2 = 255.
std::vector<Case> Cases() {
  const std::vector<WorkArea> one{kLaptop};
  // A window that must move goes to the nearest area. At x = 869 it spans 869 to 1179, 155 px on
  // each side of the border at 1024, so far below the screens both are equally near: the primary
  // flag then decides, and without one the order of the list. Those cases list kRight first, so
  // that order alone cannot explain a result on the laptop.
  const std::vector<WorkArea> sideBySide{kLaptop, kRight};
  return {
      {"on the screen", At(100, 100), one, {100, 100, false}},
      {"at the screen's corner", At(0, 0), one, {0, 0, false}},
      {"partly off the left edge, 110 px of caption shown", At(-200, 300), one,
       {-200, 300, false}},
      {"partly off the bottom, 10 px of caption shown", At(500, 758), one, {500, 758, false}},
      {"partly above the top, 10 px of caption shown", At(500, -12), one, {500, -12, false}},
      {"64 px of caption at the right edge", At(1024 - 64, 400), one, {960, 400, false}},
      {"63 px of caption at the right edge", At(1024 - 63, 400), one,
       {kCentreX, kCentreY, true}},
      {"9 px of caption above the bottom", At(500, 759), one, {kCentreX, kCentreY, true}},
      {"9 px of caption below the top", At(500, -13), one, {kCentreX, kCentreY, true}},
      {"caption just above the screen", At(500, -kCaption), one, {kCentreX, kCentreY, true}},
      {"caption just right of the screen", At(1024, 100), one, {kCentreX, kCentreY, true}},
      {"a 29x21 corner of the caption left on screen", At(1024 - 29, 768 - 21), one,
       {kCentreX, kCentreY, true}},
      {"a 30 px strip at the left edge", At(30 - kWidth, 300), one, {kCentreX, kCentreY, true}},
      {"far off to the left", At(-2000, 300), one, {kCentreX, kCentreY, true}},
      {"off every screen, below and right (5000, 4000)", At(5000, 4000), one,
       {kCentreX, kCentreY, true}},
      {"caption under the task bar", At(500, 720), {kLaptopWithBar},
       {kCentreX, (728 - kHeight) / 2, true}},
      {"caption above the task bar", At(500, 718), {kLaptopWithBar}, {500, 718, false}},
      {"on a monitor at negative positions", At(-1000, -150), {kLeft, kLaptop},
       {-1000, -150, false}},
      {"negative, off the monitor at the left", At(-3000, 100), {kLeft, kLaptop},
       {-1280 + (1280 - kWidth) / 2, -200 + (1024 - kHeight) / 2, true}},
      {"on the second of two monitors", At(1500, 100), sideBySide, {1500, 100, false}},
      {"across both monitors", At(1024 - 155, 100), sideBySide, {869, 100, false}},
      {"the second monitor gone", At(1500, 100), one, {kCentreX, kCentreY, true}},
      {"beyond the second monitor: placed on it", At(3000, 100), sideBySide,
       {1024 + kCentreX, kCentreY, true}},
      {"as near to both: the primary one", At(1024 - 155, 5000), {kRight, kLaptop},
       {kCentreX, kCentreY, true}},
      {"as near to both, neither primary: the first", At(1024 - 155, 5000),
       {{kRight.rect, false}, {kLaptop.rect, false}}, {1024 + kCentreX, kCentreY, true}},
      {"text \"abc\" as both coordinates", At(kTextAbc, kTextAbc), one,
       {kCentreX, kCentreY, true}},
      {"the largest position", At(kMax, kMax), one, {kCentreX, kCentreY, true}},
      {"the smallest position", At(kMin, kMin), one, {kCentreX, kCentreY, true}},
      {"the largest and the smallest", At(kMax, kMin), sideBySide,
       {1024 + kCentreX, kCentreY, true}},
      {"a work area smaller than the window", At(5000, 5000), {{{10, 20, 200, 100}, true}},
       {10, 20, true}},
      {"no work area known: as stored", At(5000, 4000), {}, {5000, 4000, false}},
  };
}

TEST(PlaceWindow, KeepsAGrabbableCaptionAndCentresTheRest) {
  for (const Case& c : Cases()) {
    const WindowPosition placed = PlaceWindow(c.frame, c.areas);
    EXPECT_EQ(placed.x, c.expected.x) << c.what;
    EXPECT_EQ(placed.y, c.expected.y) << c.what;
    EXPECT_EQ(placed.moved, c.expected.moved) << c.what;
    // A window left in place may hang over an edge or have no work area at all, so the check below
    // holds only for moved ones.
    if (!placed.moved) continue;
    // A placed window lies wholly inside a work area, or starts at the corner of one too small.
    const ScreenRect outer{placed.x, placed.y, int64_t{placed.x} + c.frame.width,
                           int64_t{placed.y} + c.frame.height};
    // One area that fits is enough, so both flags gather over the whole list. The corner is needed
    // for the area from (10, 20) to (200, 100): at 190x80 it cannot hold a 310x217 window.
    bool inside = false;
    bool atCorner = false;
    for (const WorkArea& area : c.areas) {
      inside = inside || (outer.left >= area.rect.left && outer.top >= area.rect.top &&
                          outer.right <= area.rect.right && outer.bottom <= area.rect.bottom);
      atCorner = atCorner || (outer.left == area.rect.left && outer.top == area.rect.top);
    }
    EXPECT_TRUE(inside || atCorner) << c.what;
  }
}

TEST(CaptionBandOf, IsTheTopOfTheWindowAndNeverOverflows) {
  const ScreenRect band = CaptionBandOf(At(kMax, kMax));
  EXPECT_EQ(band.left, kMax);
  // Widened before the addition, as kMax + 310 does not fit in 32 bits and signed overflow is
  // undefined.
  EXPECT_EQ(band.right, int64_t{kMax} + kWidth);
  EXPECT_EQ(band.bottom, int64_t{kMax} + kCaption);
  // A caption of unknown height still has a row of pixels to test.
  const ScreenRect thin = CaptionBandOf({5, 7, kWidth, kHeight, 0});
  EXPECT_EQ(thin.bottom - thin.top, 1);
}

}  // namespace
