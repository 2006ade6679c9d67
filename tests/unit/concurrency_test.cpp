// SPDX-License-Identifier: MIT
// The metering thread against the UI thread's paints and calibration changes, as in the running
// program. Built with ThreadSanitizer this shows any unguarded sharing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/metering.h"
#include "core/scale.h"
#include "display/composer.h"
#include "tests/unit/display_fixtures.h"

namespace {

std::atomic<int> g_ticksPresented{0};

void SchedulePaint() { g_ticksPresented.fetch_add(1); }

TEST(MeteringThread, RunsAgainstPaintsAndCalibrationChanges) {
  static const fixtures::SyntheticArtwork artwork(400);
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t f = 0; f < kNeedleFrameCount; ++f) pictures.push_back(artwork.ExpectedPicture(f));
  fixtures::SwingingMeter meter(artwork, SchedulePaint);
  ASSERT_TRUE(fixtures::EnsureMeterStopEvent());
  g_ticksPresented = 0;

  std::atomic<bool> done{false};
  std::atomic<int> paints{0};
  std::atomic<int> badPaints{0};
  // The paint handler: under the lock the surface always shows one whole frame, the current one.
  std::thread painter([&] {
    std::vector<uint8_t> copy(kFaceBytes);
    while (!done) {
      uint32_t frame = 0;
      {
        std::lock_guard<std::mutex> lock(PresentationLock());
        frame = CurrentNeedleFrame();
        std::copy(MeterSurfacePixels(), MeterSurfacePixels() + kFaceBytes, copy.begin());
      }
      if (copy != pictures[frame]) badPaints.fetch_add(1);
      paints.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // The Scale menu.
  std::thread chooser([&] {
    uint32_t k = 0;
    while (!done) {
      meter.dbscale.store(k);
      k = (k + 7) % 31;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });

  StartMeterThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((g_ticksPresented < 50 || paints < 50) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StopMeterThread();  // while the painter still paints: the stop must not wait on it
  EXPECT_FALSE(IsMeterThreadRunning());
  done = true;
  painter.join();
  chooser.join();

  EXPECT_GE(g_ticksPresented, 50);
  EXPECT_GE(paints, 50);
  EXPECT_EQ(badPaints, 0);
  EXPECT_EQ(meter.surface, pictures[CurrentNeedleFrame()]);
}

}  // namespace
