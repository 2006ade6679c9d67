// SPDX-License-Identifier: MIT
// The metering tick and its parts. Targets (medians on the development machine): the level
// under 2 us, the target choice under 0.2 us, a needle move under 10 us, a whole tick under
// 15 us.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/level.h"
#include "core/metering.h"
#include "core/scale.h"
#include "display/composer.h"
#include "display/damage.h"
#include "display/pixels.h"
#include "display/scaled_artwork.h"
#include "tests/unit/display_fixtures.h"

namespace {

constexpr uint32_t kRealisticFrameEntries = 2000;  // about what a needle frame holds

const fixtures::SyntheticArtwork& BenchArtwork() {
  static const fixtures::SyntheticArtwork artwork(kRealisticFrameEntries);
  return artwork;
}

void BM_MeasureRingLevel(benchmark::State& state) {
  fixtures::FakeRing ring;
  ring.WriteSamples(0, fixtures::MakeNoise(3, 20000, kCaptureRingBytes / 2));
  // Read position 400: the window wraps into two spans, the dearer case.
  ring.readPosition = static_cast<uint32_t>(state.range(0));
  float level = 0.0f;
  for (auto _ : state) {
    MeasureRingLevel(&ring, &level);
    benchmark::DoNotOptimize(level);
  }
}
BENCHMARK(BM_MeasureRingLevel)->Arg(44100)->Arg(400);

void BM_ChooseNeedleTarget(benchmark::State& state) {
  // Readings spread over the whole scale, so the scan's outcome varies.
  std::vector<float> levels;
  for (int i = 0; i < 64; ++i) levels.push_back(-40.0f + 0.7f * static_cast<float>(i));
  uint32_t current = 100;
  size_t i = 0;
  for (auto _ : state) {
    const NeedleTarget t = ChooseNeedleTarget(levels[i++ & 63], 14, current);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_ChooseNeedleTarget);

// Needle moves over synthetic frames of about 2,000 entries and over the built-in artwork, at
// its own size and at twice the size.
void BM_ApplyNeedleFrame(benchmark::State& state, const MeterArtwork& artwork) {
  std::vector<uint8_t> surface(artwork.Geometry().Bytes());
  InitComposer(surface.data(), artwork);
  uint32_t frame = 0;
  for (auto _ : state) {
    frame = (frame + 4) % kNeedleFrameCount;  // erase one frame's bytes, write another's
    ApplyNeedleFrame(frame);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_ApplyNeedleFrame, synthetic, BenchArtwork());
BENCHMARK_CAPTURE(BM_ApplyNeedleFrame, builtin, BuiltInArtwork());
BENCHMARK_CAPTURE(BM_ApplyNeedleFrame, builtin_2x, BuiltInArtwork2x());

// The artwork made for a fractional ratio (1.25 from the 304x192 set, 1.75 from the one at
// twice the size): made once when the window first shows on such a screen, and moved over
// like the drawn sets.
const ScaledArtwork& MadeArtwork(bool twice) {
  static ScaledArtwork at125;
  static ScaledArtwork at175;
  ScaledArtwork& made = twice ? at175 : at125;
  if (!made.IsBuilt()) {
    made.Build(twice ? BuiltInArtwork2x() : BuiltInArtwork(), twice ? 532 : 380,
               twice ? 336 : 240);
  }
  return made;
}

void BM_BuildScaledArtwork(benchmark::State& state, bool twice) {
  ScaledArtwork made;
  for (auto _ : state) {
    benchmark::DoNotOptimize(made.Build(twice ? BuiltInArtwork2x() : BuiltInArtwork(),
                                        twice ? 532 : 380, twice ? 336 : 240));
  }
  size_t entries = 0;
  for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
    for (const uint32_t* entry = made.NeedleFrame(frame); *entry != 0; ++entry) ++entries;
  }
  state.counters["entries_per_frame"] = static_cast<double>(entries) / kNeedleFrameCount;
}
BENCHMARK_CAPTURE(BM_BuildScaledArtwork, ratio_1_25, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BuildScaledArtwork, ratio_1_75, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyNeedleFrame, made_1_25, MadeArtwork(false));
BENCHMARK_CAPTURE(BM_ApplyNeedleFrame, made_1_75, MadeArtwork(true));

// What the Linux presenter converts for the window after a needle move of 4 frames: the
// rectangle the old and the new needle cover, at the artwork's own size and at twice the size.
void BM_PackChangedArea(benchmark::State& state, const MeterArtwork& artwork) {
  const FaceGeometry geometry = artwork.Geometry();
  std::vector<uint8_t> surface(geometry.Bytes());
  InitComposer(surface.data(), artwork);
  NeedleFrameBounds bounds;
  bounds.Measure(artwork);
  std::vector<uint32_t> rows(geometry.width * geometry.height);
  uint32_t frame = 0;
  for (auto _ : state) {
    const uint32_t next = (frame + 4) % kNeedleFrameCount;
    PackSurfaceArea(surface.data(), UniteRects(bounds.Of(frame), bounds.Of(next)), rows.data(),
                    geometry);
    frame = next;
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_PackChangedArea, builtin, BuiltInArtwork());
BENCHMARK_CAPTURE(BM_PackChangedArea, builtin_2x, BuiltInArtwork2x());
BENCHMARK_CAPTURE(BM_PackChangedArea, made_1_25, MadeArtwork(false));
BENCHMARK_CAPTURE(BM_PackChangedArea, made_1_75, MadeArtwork(true));

void PresentNothing() {}

void BM_MeterTick(benchmark::State& state) {
  // A full tick on every iteration: measure, choose, and a needle move (the present left out).
  const fixtures::SwingingMeter meter(BenchArtwork(), PresentNothing);
  for (auto _ : state) {
    benchmark::DoNotOptimize(MeterTick());
  }
}
BENCHMARK(BM_MeterTick);

}  // namespace
