// SPDX-License-Identifier: MIT
#include "display/scaled_artwork.h"

#include <algorithm>

namespace {

constexpr uint32_t kBytesPerPixel = 3;
constexpr uint64_t kLargestEntryOffset = (uint64_t{1} << 24) - 1;

// How the pixels of one axis of the new size (`to` of them) cover those of the source (`from`).
// Counted in units of 1/to of a source pixel, source pixel x spans [x * to, (x + 1) * to) and
// new pixel X spans [X * from, (X + 1) * from): every overlap is a whole number of units, and
// the weights of one new pixel add up to `from`.
class AxisCover {
 public:
  AxisCover(uint32_t from, uint32_t to) : from_(from), to_(to) {
    starts_.reserve(to + 1);
    for (uint64_t X = 0; X < to; ++X) {
      starts_.push_back(static_cast<uint32_t>(weights_.size()));
      const uint64_t low = X * from;
      const uint64_t high = low + from;
      const uint64_t first = low / to;
      firsts_.push_back(static_cast<uint32_t>(first));
      for (uint64_t x = first; x * to < high; ++x) {
        const uint64_t overlap = std::min(high, (x + 1) * to) - std::max(low, x * to);
        weights_.push_back(static_cast<uint32_t>(overlap));
      }
    }
    starts_.push_back(static_cast<uint32_t>(weights_.size()));
  }

  uint32_t Total() const { return from_; }
  uint32_t First(uint32_t X) const { return firsts_[X]; }
  const uint32_t* Weights(uint32_t X) const { return weights_.data() + starts_[X]; }
  uint32_t Count(uint32_t X) const { return starts_[X + 1] - starts_[X]; }
  // The new pixels that overlap source pixel x: [ReachBegin(x), ReachEnd(x)).
  uint32_t ReachBegin(uint32_t x) const {
    return static_cast<uint32_t>(uint64_t{x} * to_ / from_);
  }
  uint32_t ReachEnd(uint32_t x) const {
    const uint64_t end = ((uint64_t{x} + 1) * to_ + from_ - 1) / from_;
    return static_cast<uint32_t>(std::min<uint64_t>(end, to_));
  }

 private:
  uint32_t from_;
  uint32_t to_;
  std::vector<uint32_t> firsts_;
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> weights_;
};

// Resamples one pixel of the new size from a picture in the source's layout.
class Resampler {
 public:
  Resampler(const FaceGeometry& from, const FaceGeometry& to)
      : from_(from), columns_(from.width, to.width), rows_(from.height, to.height) {}

  // Pixel (X, Y) of the new size, y counted from the top, as 3 bytes (blue, green, red).
  void Pixel(const uint8_t* source, uint32_t X, uint32_t Y, uint8_t* out) const {
    uint64_t sums[kBytesPerPixel] = {};
    const uint32_t* rowWeights = rows_.Weights(Y);
    const uint32_t* columnWeights = columns_.Weights(X);
    for (uint32_t j = 0; j < rows_.Count(Y); ++j) {
      const uint32_t y = rows_.First(Y) + j;
      for (uint32_t i = 0; i < columns_.Count(X); ++i) {
        const uint64_t weight = uint64_t{rowWeights[j]} * columnWeights[i];
        const uint8_t* bgr = source + from_.ByteOffset(columns_.First(X) + i, y, 0);
        for (uint32_t ch = 0; ch < kBytesPerPixel; ++ch) sums[ch] += weight * bgr[ch];
      }
    }
    const uint64_t total = uint64_t{rows_.Total()} * columns_.Total();
    for (uint32_t ch = 0; ch < kBytesPerPixel; ++ch) {
      out[ch] = static_cast<uint8_t>((sums[ch] + total / 2) / total);
    }
  }

  const AxisCover& Columns() const { return columns_; }
  const AxisCover& Rows() const { return rows_; }

 private:
  FaceGeometry from_;
  AxisCover columns_;
  AxisCover rows_;
};

void WriteFrame(const MeterArtwork& artwork, uint32_t frame, uint8_t* picture) {
  for (const uint32_t* entry = artwork.NeedleFrame(frame); *entry != 0; ++entry) {
    picture[NeedleEntryOffset(*entry)] = NeedleEntryValue(*entry);
  }
}

void EraseFrame(const MeterArtwork& artwork, uint32_t frame, uint8_t* picture) {
  const uint8_t* face = artwork.FacePixels();
  for (const uint32_t* entry = artwork.NeedleFrame(frame); *entry != 0; ++entry) {
    picture[NeedleEntryOffset(*entry)] = face[NeedleEntryOffset(*entry)];
  }
}

// The whole of a picture in the source's layout, resampled.
std::vector<uint8_t> ResamplePicture(const Resampler& resample, const uint8_t* source,
                                     const FaceGeometry& to) {
  std::vector<uint8_t> picture(to.Bytes());
  for (uint32_t Y = 0; Y < to.height; ++Y) {
    for (uint32_t X = 0; X < to.width; ++X) {
      resample.Pixel(source, X, Y, picture.data() + to.ByteOffset(X, Y, 0));
    }
  }
  return picture;
}

// The new pixels (indexes y * width + x, in order) that the bytes of one source needle frame
// reach. `stamps` marks those listed, with `stamp`, so that each is listed once.
void ListReachedPixels(const Resampler& resample, const MeterArtwork& source, uint32_t frame,
                       uint32_t width, uint16_t stamp, std::vector<uint16_t>& stamps,
                       std::vector<uint32_t>& reached) {
  const FaceGeometry from = source.Geometry();
  reached.clear();
  for (const uint32_t* entry = source.NeedleFrame(frame); *entry != 0; ++entry) {
    const uint32_t offset = NeedleEntryOffset(*entry);
    const uint32_t x = (offset % from.RowBytes()) / kBytesPerPixel;
    const uint32_t y = from.height - 1 - offset / from.RowBytes();  // rows bottom-up
    for (uint32_t Y = resample.Rows().ReachBegin(y); Y < resample.Rows().ReachEnd(y); ++Y) {
      for (uint32_t X = resample.Columns().ReachBegin(x); X < resample.Columns().ReachEnd(x);
           ++X) {
        const size_t index = size_t{Y} * width + X;
        if (stamps[index] == stamp) continue;
        stamps[index] = stamp;
        reached.push_back(static_cast<uint32_t>(index));
      }
    }
  }
  std::sort(reached.begin(), reached.end());
}

// Appends the entries of one frame: the bytes of the `reached` pixels where `composed` (the
// source picture with the frame drawn), resampled, differs from the resampled face; then the
// frame's 0 entry. False when an entry would read as the end of the frame.
bool AppendFrameEntries(const Resampler& resample, const uint8_t* composed,
                        const std::vector<uint8_t>& face, const FaceGeometry& to,
                        const std::vector<uint32_t>& reached, std::vector<uint32_t>& entries) {
  for (const uint32_t index : reached) {
    const uint32_t X = index % to.width;
    const uint32_t Y = index / to.width;
    uint8_t bgr[kBytesPerPixel];
    resample.Pixel(composed, X, Y, bgr);
    const uint32_t at = to.ByteOffset(X, Y, 0);
    for (uint32_t ch = 0; ch < kBytesPerPixel; ++ch) {
      if (bgr[ch] == face[at + ch]) continue;
      const uint32_t entry = ((at + ch) << 8) | bgr[ch];
      // Offset 0 with value 0 would end the frame; the needle never reaches the face's
      // bottom-left corner, and a frame that did is refused rather than cut short.
      if (entry == 0) return false;
      entries.push_back(entry);
    }
  }
  entries.push_back(0);
  return true;
}

}  // namespace

bool ScaledArtwork::Build(const MeterArtwork& source, uint32_t width, uint32_t height) {
  *this = ScaledArtwork();
  const FaceGeometry from = source.Geometry();
  const FaceGeometry to{width, height};
  if (width == 0 || height == 0 || uint64_t{width} * height * kBytesPerPixel > kLargestEntryOffset) {
    return false;
  }
  const Resampler resample(from, to);
  std::vector<uint8_t> face = ResamplePicture(resample, source.FacePixels(), to);
  // Frame by frame: the source picture with the frame drawn, resampled where its bytes reach.
  std::vector<uint8_t> composed(source.FacePixels(), source.FacePixels() + from.Bytes());
  std::vector<uint16_t> stamps(size_t{width} * height, 0);
  std::vector<uint32_t> reached;
  std::vector<uint32_t> entries;
  for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
    ListReachedPixels(resample, source, frame, width, static_cast<uint16_t>(frame + 1), stamps,
                      reached);
    WriteFrame(source, frame, composed.data());
    starts_[frame] = static_cast<uint32_t>(entries.size());
    if (!AppendFrameEntries(resample, composed.data(), face, to, reached, entries)) {
      *this = ScaledArtwork();
      return false;
    }
    EraseFrame(source, frame, composed.data());
  }
  geometry_ = to;
  face_ = std::move(face);
  entries_ = std::move(entries);
  return true;
}
