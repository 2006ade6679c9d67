// SPDX-License-Identifier: MIT
// Where the meter window opens: at its stored position whenever its caption can be grabbed
// there, else in the middle of the screen nearest to it. The stored position itself is not
// changed, so the window goes back there once that place is on a screen again.
#pragma once
#include <cstdint>
#include <vector>

// Pixels of the desktop: left and top inside, right and bottom just outside. Wide enough
// that a stored 32-bit position plus the window's size never overflows.
struct ScreenRect {
  int64_t left = 0;
  int64_t top = 0;
  int64_t right = 0;
  int64_t bottom = 0;
};

// What one screen offers windows: its area without task bars and docks.
struct WorkArea {
  ScreenRect rect;
  bool primary = false;
};

// The window as it would open: its outer top-left corner and size, and the height of the
// caption band along its top edge (the part that moves it when dragged).
struct WindowFrame {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t captionHeight = 0;
};

// The caption counts as within reach when one work area shows a piece of it at least this
// wide and this high (or the caption's own height, when that is less): wider than the 29 and
// 30 pixel strips a window manager leaves of a window pushed off the screen, which the caption's
// buttons or icon can fill, so that there is room to grab beside them.
constexpr int64_t kMinGrabWidthPx = 64;
constexpr int64_t kMinGrabHeightPx = 10;

struct WindowPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool moved = false;  // true when the window does not open at the stored position
};

// The caption band of `frame`.
ScreenRect CaptionBandOf(const WindowFrame& frame);

// Whether some work area shows enough of the caption band to drag the window.
bool IsCaptionWithinReach(const WindowFrame& frame, const std::vector<WorkArea>& areas);

// Where the window opens: its stored corner when the caption is within reach (or there is no
// work area to place it on); otherwise centred on the work area it overlaps most, or failing
// that the nearest one (the primary one when they are as near), and at that area's top-left
// corner when the window is larger than the area.
WindowPosition PlaceWindow(const WindowFrame& frame, const std::vector<WorkArea>& areas);
