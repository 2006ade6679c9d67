// SPDX-License-Identifier: MIT
#include "tools/frame_match.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/scale.h"

// The needle frames are kept as sorted (offset, value) lists, in the order the composer writes
// them: a later entry for the same offset wins.
FrameMatcher::FrameMatcher(const MeterArtwork& art, MatchArea area)
    : geometry_(art.Geometry()),
      face_(art.FacePixels()),
      area_(area),
      areaLeft_(geometry_.width),
      areaTop_(geometry_.height) {
  // Each frame's list ends at a zero word. Frames are stored in index order, so a position in
  // frames_ is the frame number that IdentifyFrame returns.
  for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
    Patch patch;
    for (const uint32_t* e = art.NeedleFrame(i); *e != 0; ++e) {
      // Later comparisons index the picture with these offsets unchecked, so none beyond the face
      // may get in.
      if (NeedleEntryOffset(*e) >= geometry_.Bytes()) {
        throw std::runtime_error("artwork entry beyond the picture");
      }
      patch.emplace_back(NeedleEntryOffset(*e), NeedleEntryValue(*e));
      IncludeInNeedleArea(NeedleEntryOffset(*e));
    }
    // The sort must be stable: equal offsets stay in writing order, so the loop below keeps the
    // last one. Entries (9, 5) then (9, 7) leave (9, 7).
    std::stable_sort(patch.begin(), patch.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Patch unique;
    for (const auto& entry : patch) {
      if (!unique.empty() && unique.back().first == entry.first) unique.back() = entry;
      else unique.push_back(entry);
    }
    frames_.push_back(std::move(unique));
  }
}

FrameMatch FrameMatcher::Match(const RgbImage& img) const {
  FrameMatch m;
  // A picture of the face's own size counts as located at (0, 0) without a look at its face rows;
  // whether it shows the meter is then told by the frame alone.
  if (img.width == static_cast<int>(geometry_.width) &&
      img.height == static_cast<int>(geometry_.height)) {
    m.located = true;
  } else {
    m.located = LocateMeter(img, &m.atX, &m.atY);
  }
  if (m.located) m.frame = IdentifyFrame(img, m.atX, m.atY, &m.nearest, &m.differing);
  return m;
}

bool FrameMatcher::LocateMeter(const RgbImage& img, int* atX, int* atY) const {
  const int width = static_cast<int>(geometry_.width);
  const int height = static_cast<int>(geometry_.height);
  // With no untouched row there is nothing to compare, and MatchesFaceRows would accept the first
  // position.
  if (UntouchedTopRows() == 0 || img.width < width || img.height < height) return false;
  for (int oy = 0; oy + height <= img.height; ++oy) {
    for (int ox = 0; ox + width <= img.width; ++ox) {
      if (MatchesFaceRows(img, ox, oy)) {
        *atX = ox;
        *atY = oy;
        return true;
      }
    }
  }
  return false;
}

int FrameMatcher::IdentifyFrame(const RgbImage& img, int atX, int atY, int* nearest,
                                size_t* differing) const {
  const std::vector<uint8_t> shown = ToSurfaceLayout(img, atX, atY);
  // Bytes where the picture differs from the bare face; a frame matches when it writes exactly
  // its values and covers every one of these bytes.
  std::vector<uint32_t> changed;
  for (uint32_t o = 0; o < geometry_.Bytes(); ++o) {
    if (shown[o] != face_[o]) changed.push_back(o);
  }
  int best = kNoFrame;
  size_t bestMisses = SIZE_MAX;
  for (uint32_t i = 0; i < frames_.size(); ++i) {
    // The best count so far is the limit, so a worse frame is dropped early. On a tie the lower
    // frame number stays, since only a smaller count replaces it.
    const size_t misses = CountMismatches(frames_[i], shown, changed, bestMisses);
    if (misses < bestMisses) {
      bestMisses = misses;
      best = static_cast<int>(i);
    }
    // An exact match returns before nearest and differing are set, so in Match they keep their
    // defaults.
    if (misses == 0) return static_cast<int>(i);
  }
  if (nearest != nullptr) *nearest = best;
  if (differing != nullptr) *differing = bestMisses;
  return kNoFrame;
}

bool FrameMatcher::MatchesFaceRows(const RgbImage& img, int ox, int oy) const {
  const uint32_t rows = UntouchedTopRows();
  // A middle row first: most candidate positions fail on its first pixels.
  for (uint32_t pass = 0; pass < 2; ++pass) {
    // The first pass steps by the full row count and so visits one row: with 40 rows it checks row
    // 20 and ends. The second pass checks them all from the top.
    for (uint32_t y = pass == 0 ? rows / 2 : 0; y < rows; y += pass == 0 ? rows : 1) {
      const uint8_t* px = img.Pixel(ox, oy + static_cast<int>(y));
      for (uint32_t x = 0; x < geometry_.width; ++x, px += 3) {
        const uint32_t o = geometry_.ByteOffset(x, y, 0);
        if (px[0] != face_[o + 2] || px[1] != face_[o + 1] || px[2] != face_[o]) return false;
      }
    }
  }
  return true;
}

void FrameMatcher::IncludeInNeedleArea(uint32_t offset) {
  // Offsets count from the bottom row, three bytes to a pixel: offset 4 is x = 1 in the last row.
  const uint32_t x = (offset % geometry_.RowBytes()) / 3;
  const uint32_t y = geometry_.height - 1 - offset / geometry_.RowBytes();
  areaLeft_ = std::min(areaLeft_, x);
  areaRight_ = std::max(areaRight_, x);
  areaTop_ = std::min(areaTop_, y);
  areaBottom_ = std::max(areaBottom_, y);
}

bool FrameMatcher::IsCompared(uint32_t x, uint32_t y) const {
  return area_ == MatchArea::kWholeFace ||
         (x >= areaLeft_ && x <= areaRight_ && y >= areaTop_ && y <= areaBottom_);
}

// The region in the surface's layout; outside the compared area it takes the face's bytes.
std::vector<uint8_t> FrameMatcher::ToSurfaceLayout(const RgbImage& img, int atX, int atY) const {
  // Starting from the face means skipped pixels never count as changed.
  std::vector<uint8_t> s(face_, face_ + geometry_.Bytes());
  for (uint32_t y = 0; y < geometry_.height; ++y) {
    const uint8_t* px = img.Pixel(atX, atY + static_cast<int>(y));
    for (uint32_t x = 0; x < geometry_.width; ++x, px += 3) {
      if (!IsCompared(x, y)) continue;
      const uint32_t o = geometry_.ByteOffset(x, y, 0);
      s[o] = px[2];  // blue
      s[o + 1] = px[1];
      s[o + 2] = px[0];
    }
  }
  return s;
}

// Bytes in which the picture differs from face + frame; stops counting at `limit`.
size_t FrameMatcher::CountMismatches(const Patch& frame, const std::vector<uint8_t>& shown,
                                     const std::vector<uint32_t>& changed, size_t limit) {
  size_t misses = 0;
  size_t c = 0;
  for (const auto& [offset, value] : frame) {
    // Both lists ascend, so one walk pairs them. With frame offsets 3 and 7 and changed bytes 3, 5
    // and 9, byte 5 is a miss here and 9 is added at the end: 2 misses if the frame's values fit.
    while (c < changed.size() && changed[c] < offset) {  // changed, but not by this frame
      ++misses;
      ++c;
    }
    if (c < changed.size() && changed[c] == offset) ++c;
    if (shown[offset] != value) ++misses;
    if (misses >= limit) return misses;
  }
  return misses + (changed.size() - c);
}

// One empty slot per set, filled by MatcherFor; sets_ is declared before matchers_, so its size is
// known here.
ArtworkSetMatcher::ArtworkSetMatcher(std::vector<const MeterArtwork*> sets, MatchArea area)
    : sets_(std::move(sets)), area_(area), matchers_(sets_.size()) {}

FrameMatch ArtworkSetMatcher::Match(const RgbImage& img, int* set) const {
  if (set != nullptr) *set = -1;
  for (size_t i = 0; i < sets_.size(); ++i) {
    const FaceGeometry g = sets_[i]->Geometry();
    // A size match settles the set even if no frame fits; the other sets are not tried.
    if (img.width == static_cast<int>(g.width) && img.height == static_cast<int>(g.height)) {
      if (set != nullptr) *set = static_cast<int>(i);
      return MatcherFor(i).Match(img);
    }
  }
  // No set has this size, so the first in list order whose face is found wins.
  for (size_t i = 0; i < sets_.size(); ++i) {
    const FrameMatch m = MatcherFor(i).Match(img);
    if (m.located) {
      if (set != nullptr) *set = static_cast<int>(i);
      return m;
    }
  }
  return FrameMatch{};
}

const FrameMatcher& ArtworkSetMatcher::MatcherFor(size_t set) const {
  // The slots are never resized or replaced once filled, so the returned reference lasts as long
  // as this object.
  if (!matchers_[set]) matchers_[set] = std::make_unique<FrameMatcher>(*sets_[set], area_);
  return *matchers_[set];
}
