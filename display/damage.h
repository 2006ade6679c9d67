// SPDX-License-Identifier: MIT
// Which part of the meter's picture has to be copied again. The surface is always the face
// with one needle frame patched in, so two pictures of it can differ only inside the bounds of
// their two needle frames; a copy of the picture (the window on the screen, a picture the
// window is painted from) is kept in step by copying just that rectangle after each move.
#pragma once
#include <cstdint>

#include "core/scale.h"
#include "display/artwork.h"

// A rectangle of the picture in pixels, y counted from the top. Empty when it has no width or
// no height; all empty rectangles are alike.
struct PictureRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;

  bool IsEmpty() const { return width <= 0 || height <= 0; }
  int Right() const { return left + width; }   // one past the last column
  int Bottom() const { return top + height; }  // one past the last row
};

bool operator==(const PictureRect& a, const PictureRect& b);
inline bool operator!=(const PictureRect& a, const PictureRect& b) { return !(a == b); }

// The whole picture, kFaceWidth x kFaceHeight.
PictureRect WholeFaceRect();
// The whole of a picture of the given layout.
PictureRect WholePictureRect(const FaceGeometry& geometry);

// The smallest rectangle that holds both; an empty one adds nothing.
PictureRect UniteRects(const PictureRect& a, const PictureRect& b);
// The part both cover; empty when they do not meet.
PictureRect IntersectRects(const PictureRect& a, const PictureRect& b);
// True when every pixel of `inner` lies in `outer` (always so for an empty `inner`).
bool RectContains(const PictureRect& outer, const PictureRect& inner);

// The pixels a needle frame (entries ended by a 0 entry) touches on a face of the given
// layout; empty for a frame without entries.
PictureRect BoundsOfNeedleFrame(const uint32_t* frame,
                                const FaceGeometry& geometry = kFaceGeometry);

// The bounds of every needle frame of an artwork, measured once so that a present does no
// more than look them up; and the whole of the artwork's picture.
class NeedleFrameBounds {
 public:
  void Measure(const MeterArtwork& artwork);
  const PictureRect& Of(uint32_t frame) const { return bounds_[frame]; }
  // The whole picture of the artwork measured (the 1x face before any).
  PictureRect Whole() const { return WholePictureRect(geometry_); }

 private:
  FaceGeometry geometry_ = kFaceGeometry;
  PictureRect bounds_[kNeedleFrameCount];
};

// What one copy of the picture may still lack: it shows the surface as it was with needle
// frame `frame_` drawn, except inside `debt_`, where it may show anything. A new copy owes the
// whole picture (of the artwork the bounds were measured from).
class CopyDamage {
 public:
  explicit CopyDamage(const NeedleFrameBounds& bounds) : bounds_(bounds) {}

  // The copy's content is not known (a new window, a failed copy): it owes everything.
  void OweWholePicture();
  // Where the copy may differ from the surface now that `current` is drawn on it.
  PictureRect Pending(uint32_t current) const;
  // The copy took `received` of the surface with `current` drawn; outside it, the copy keeps
  // what it had, so whatever was pending stays owed unless `received` held all of it.
  void NoteReceived(const PictureRect& received, uint32_t current);

 private:
  const NeedleFrameBounds& bounds_;
  uint32_t frame_ = kNeedleRestFrame;
  PictureRect debt_ = bounds_.Whole();
};
