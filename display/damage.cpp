// SPDX-License-Identifier: MIT
#include "display/damage.h"

#include <algorithm>

// Does the rectangle arithmetic that finds how little of the picture a copy needs after the needle
// moves. Measure turns each frame's entries into a bounding rectangle, and CopyDamage unites the
// bounds of the frame a copy last took with those of the current one, plus any older debt. A
// caller asks Pending what to copy, then reports what it did copy through NoteReceived with the
// same current frame.
bool operator==(const PictureRect& a, const PictureRect& b) {
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

PictureRect WholeFaceRect() { return WholePictureRect(kFaceGeometry); }

PictureRect WholePictureRect(const FaceGeometry& geometry) {
  return PictureRect{0, 0, static_cast<int>(geometry.width), static_cast<int>(geometry.height)};
}

PictureRect UniteRects(const PictureRect& a, const PictureRect& b) {
  if (a.IsEmpty()) return b.IsEmpty() ? PictureRect{} : b;
  if (b.IsEmpty()) return a;
  const int left = std::min(a.left, b.left);
  const int top = std::min(a.top, b.top);
  return PictureRect{left, top, std::max(a.Right(), b.Right()) - left,
                     std::max(a.Bottom(), b.Bottom()) - top};
}

PictureRect IntersectRects(const PictureRect& a, const PictureRect& b) {
  if (a.IsEmpty() || b.IsEmpty()) return PictureRect{};
  const int left = std::max(a.left, b.left);
  const int top = std::max(a.top, b.top);
  // Rectangles that do not meet give a negative size: columns 0..9 and 20..29 give left 20 and
  // width 10 - 20 = -10, which IsEmpty catches below.
  const PictureRect common{left, top, std::min(a.Right(), b.Right()) - left,
                           std::min(a.Bottom(), b.Bottom()) - top};
  return common.IsEmpty() ? PictureRect{} : common;
}

bool RectContains(const PictureRect& outer, const PictureRect& inner) {
  if (inner.IsEmpty()) return true;
  if (outer.IsEmpty()) return false;
  return inner.left >= outer.left && inner.top >= outer.top && inner.Right() <= outer.Right() &&
         inner.Bottom() <= outer.Bottom();
}

PictureRect BoundsOfNeedleFrame(const uint32_t* frame, const FaceGeometry& geometry) {
  const uint32_t rowBytes = geometry.RowBytes();
  PictureRect bounds;
  for (const uint32_t* entry = frame; *entry != 0; ++entry) {
    const uint32_t offset = NeedleEntryOffset(*entry);
    // The division by 3 drops the colour byte, so all three bytes of a pixel map to one x. On the
    // 304x192 face, offset 1830 is byte 6 of stored row 2: x = 2, y = 191 - 2 = 189.
    const int x = static_cast<int>((offset % rowBytes) / 3);
    const int y = static_cast<int>(geometry.height - 1 - offset / rowBytes);  // rows bottom-up
    bounds = UniteRects(bounds, PictureRect{x, y, 1, 1});
  }
  return bounds;
}

void NeedleFrameBounds::Measure(const MeterArtwork& artwork) {
  geometry_ = artwork.Geometry();
  for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
    bounds_[i] = BoundsOfNeedleFrame(artwork.NeedleFrame(i), geometry_);
  }
}

// The debt is a stored rectangle, not a flag, so once Measure has taken an artwork of another size
// this has to be called again for the debt to fit it.
void CopyDamage::OweWholePicture() { debt_ = bounds_.Whole(); }

PictureRect CopyDamage::Pending(uint32_t current) const {
  // If the needle went from 5 to 7 and back to 5 since the last copy, the bytes are the same again
  // and nothing is added.
  if (current == frame_) return debt_;  // the surface changes only when the frame does
  return UniteRects(debt_, UniteRects(bounds_.Of(frame_), bounds_.Of(current)));
}

void CopyDamage::NoteReceived(const PictureRect& received, uint32_t current) {
  const PictureRect pending = Pending(current);
  // A partial copy leaves the whole pending rectangle owed, since what remains need not be a
  // rectangle. Pending is taken before frame_ moves on and so already includes the old frame's
  // bounds.
  debt_ = RectContains(received, pending) ? PictureRect{} : pending;
  frame_ = current;
}
