// SPDX-License-Identifier: MIT
// The frame matcher of the end-to-end helpers: which needle frame a picture of the meter shows.
// The comparison is exact, against the artwork: the expected picture for frame i is the face with
// frame i's bytes written over it, as the composer draws it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "display/artwork.h"

constexpr int kNoFrame = -1;

// A picture as 8-bit red, green, blue triples, top row first.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* Pixel(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  }
};

// Which part of the meter picture must match.
enum class MatchArea {
  kWholeFace,   // every pixel: a menu over the meter, a half-drawn or blank picture is no frame
  kNeedleArea,  // only the rectangle needle frames ever touch, so that a menu opened in a
                // corner of the meter does not hide the needle
};

// The outcome of one identification.
struct FrameMatch {
  bool located = false;    // the face was found in the picture
  int atX = 0;             // and its top-left corner lies here
  int atY = 0;
  int frame = kNoFrame;    // the frame shown exactly, or kNoFrame
  int nearest = kNoFrame;  // without an exact frame: the closest one
  size_t differing = 0;    // and the number of bytes in which the picture differs from it
};

class FrameMatcher {
 public:
  // Indexes the artwork's frames; throws std::runtime_error when an entry lies beyond the face.
  FrameMatcher(const MeterArtwork& art, MatchArea area);

  const FaceGeometry& Geometry() const { return geometry_; }

  // The face rows above the highest row any needle frame touches: the same in every picture of
  // the meter, so they are what finds the meter in a larger picture.
  uint32_t UntouchedTopRows() const { return areaTop_; }

  // Finds the meter in a picture of its own size (at 0,0) or larger (a frame with decorations,
  // a whole screen), then the frame it shows.
  FrameMatch Match(const RgbImage& img) const;

  // The top-left corner at which the face's untouched rows appear in the picture; false when
  // they appear nowhere (or the artwork leaves no row untouched).
  bool LocateMeter(const RgbImage& img, int* atX, int* atY) const;

  // The frame whose picture equals the face-sized region at (atX, atY) byte for byte, or
  // kNoFrame; then `nearest` and `differing` tell the closest frame.
  int IdentifyFrame(const RgbImage& img, int atX, int atY, int* nearest, size_t* differing) const;

 private:
  using Patch = std::vector<std::pair<uint32_t, uint8_t>>;  // (offset, value), ascending offsets

  bool MatchesFaceRows(const RgbImage& img, int ox, int oy) const;
  void IncludeInNeedleArea(uint32_t offset);
  bool IsCompared(uint32_t x, uint32_t y) const;
  std::vector<uint8_t> ToSurfaceLayout(const RgbImage& img, int atX, int atY) const;
  static size_t CountMismatches(const Patch& frame, const std::vector<uint8_t>& shown,
                                const std::vector<uint32_t>& changed, size_t limit);

  FaceGeometry geometry_;
  const uint8_t* face_;
  MatchArea area_;
  uint32_t areaLeft_, areaRight_ = 0, areaTop_, areaBottom_ = 0;
  std::vector<Patch> frames_;
};

// The artwork sets a picture may show, such as the program's own and the one at twice the size.
// A picture of one set's face size is compared with that set; any other picture is searched for
// each set's face in turn. A set's frames are indexed when it is first needed.
class ArtworkSetMatcher {
 public:
  ArtworkSetMatcher(std::vector<const MeterArtwork*> sets, MatchArea area);

  // The identification against the set that fits; `set` (when not null) receives its index in
  // the list, or -1 when no set's face is in the picture. Throws as FrameMatcher does.
  FrameMatch Match(const RgbImage& img, int* set = nullptr) const;

  FaceGeometry GeometryOf(int set) const { return sets_[static_cast<size_t>(set)]->Geometry(); }

 private:
  const FrameMatcher& MatcherFor(size_t set) const;

  std::vector<const MeterArtwork*> sets_;
  MatchArea area_;
  mutable std::vector<std::unique_ptr<FrameMatcher>> matchers_;
};
