// SPDX-License-Identifier: MIT
#include "core/metering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/level.h"
#include "core/scale.h"
#include "core/sync.h"
#include "tests/unit/core_fixtures.h"

namespace {

// ---- The wait after a tick -------------------------------------------------------------------

TEST(ComputeTickWait, SubtractsTheTicksWholeMillisecondsFromTenMilliseconds) {
  constexpr int64_t kQpc = 10000000;  // a typical 10 MHz counter
  constexpr int64_t kNs = 1000000000;
  constexpr int64_t kStart = 123456789;
  struct Case {
    const char* name;
    int64_t elapsedCounts;
    int64_t frequency;
    uint32_t wait;
  };
  const Case cases[] = {
      {"no time at all", 0, kQpc, 10},
      {"3 ms", 30000, kQpc, 7},
      {"3.9 ms truncates to 3", 39000, kQpc, 7},
      {"9.99 ms", 99900, kQpc, 1},
      {"10 ms", 100000, kQpc, 0},
      {"15 ms", 150000, kQpc, 0},
      {"an hour", 3600 * kQpc, kQpc, 0},
      {"3 ms in nanoseconds", 3 * 1000000, kNs, 7},
      {"no counter", 30000, 0, 10},
      {"no counter, a long tick", 150000, 0, 10},
      {"no counter, backwards", -150000, 0, 10},
      {"backwards by 0.5 ms truncates to 0", -5000, kQpc, 10},
      {"backwards by just under 1 ms", -9999, kQpc, 10},
      {"backwards by 1 ms", -10000, kQpc, 0},
      {"backwards by a second", -kQpc, kQpc, 0},
      {"a counter of 1000 counts per second", 4, 1000, 6},
      {"a slow counter: one count is 333 ms", 1, 3, 0},
      // Only the low 32 bits of the millisecond count are looked at.
      {"2^32 + 3 ms", ((int64_t{1} << 32) + 3) * 10000, kQpc, 7},
      {"2^32 - 1 ms", ((int64_t{1} << 32) - 1) * 10000, kQpc, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeTickWait(kStart, kStart + c.elapsedCounts, c.frequency), c.wait) << c.name;
  }
}

// ---- Fake ports for the tick ------------------------------------------------------------------

// What the fake ports saw and do. The metering thread and the test thread both use it. The
// picture is a needle frame alone: showing a frame makes it the current one.
struct TickProbe {
  std::atomic<float> level{-90.0f};
  std::atomic<int> measures{0};
  std::atomic<int> presents{0};
  std::atomic<uint32_t> frame{0};
  std::chrono::milliseconds measureDuration{0};

  // A tick can be held inside its measurement until the test releases it.
  std::mutex mutex;
  std::condition_variable changed;
  bool holdTicks = false;
  bool inTick = false;
  bool releaseTick = false;
  std::chrono::steady_clock::time_point firstMeasure;
};
TickProbe* g_probe = nullptr;

void FakeMeasureLevel(float* level) {
  TickProbe& p = *g_probe;
  if (p.measures.fetch_add(1) == 0) {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.firstMeasure = std::chrono::steady_clock::now();
  }
  if (p.measureDuration.count() > 0) std::this_thread::sleep_for(p.measureDuration);
  {
    std::unique_lock<std::mutex> lock(p.mutex);
    if (p.holdTicks) {
      p.inTick = true;
      p.changed.notify_all();
      p.changed.wait(lock, [&p] { return p.releaseTick; });
    }
  }
  *level = p.level.load();
}

uint32_t FakeCurrentFrame() { return g_probe->frame.load(); }

void FakeShowFrame(uint32_t frame) {
  TickProbe& p = *g_probe;
  p.presents.fetch_add(1);
  p.frame.store(frame);
}

// Waits for `condition` (re-checked every millisecond) for at most `limit`.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class MeterTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_probe = &probe_;
    ASSERT_TRUE(fixtures::EnsureMeterStopEvent());
    UsePorts(ReadPerformanceFrequency());
  }
  void TearDown() override {
    ReleaseHeldTick();
    StopMeterThread();
    g_probe = nullptr;
  }

  void UsePorts(int64_t frequency) {
    SetMeteringPorts({FakeMeasureLevel, FakeCurrentFrame, FakeShowFrame, &dbscale_, frequency});
  }
  void ReleaseHeldTick() {
    std::lock_guard<std::mutex> lock(probe_.mutex);
    probe_.releaseTick = true;
    probe_.changed.notify_all();
  }

  std::atomic<uint32_t> dbscale_{14};
  TickProbe probe_;
};

// ---- One tick ---------------------------------------------------------------------------------

TEST_F(MeterTickTest, MovesAndPresentsTheNeedleOnlyWhenTheTargetChanges) {
  probe_.level = 3.0f;  // reading 17 at k = 14: the right end
  MeterTick();
  EXPECT_EQ(probe_.measures, 1);
  EXPECT_EQ(probe_.presents, 1);
  EXPECT_EQ(probe_.frame, 4u);  // the rise limit from rest

  probe_.level = static_cast<float>(ScaleTable[4]) - 14.0f;  // the needle's own frame
  MeterTick();
  EXPECT_EQ(probe_.measures, 2);
  EXPECT_EQ(probe_.presents, 1);  // nothing presented on an idle tick
  EXPECT_EQ(probe_.frame, 4u);

  probe_.level = -90.0f;
  MeterTick();
  EXPECT_EQ(probe_.presents, 2);
  EXPECT_EQ(probe_.frame, 2u);
}

TEST_F(MeterTickTest, UsesTheCalibrationStepFromTheNextTickOn) {
  probe_.frame = 131;
  probe_.level = -14.0f;
  struct Step {
    uint32_t dbscale;
    uint32_t frame;
  };
  const Step steps[] = {{14, 131}, {20, 135}, {20, 139}, {0, 137}, {14, 135}, {14, 133}, {14, 131}, {14, 131}};
  for (const Step& s : steps) {
    dbscale_.store(s.dbscale);
    MeterTick();
    EXPECT_EQ(probe_.frame, s.frame) << "dbscale " << s.dbscale;
  }
}

TEST_F(MeterTickTest, WaitsTheRestOfTenMilliseconds) {
  probe_.measureDuration = std::chrono::milliseconds(2);  // the tick lasts at least 2 ms
  EXPECT_LE(MeterTick(), 8u);
  UsePorts(0);  // no counter
  EXPECT_EQ(MeterTick(), 10u);
  UsePorts(ReadPerformanceFrequency() / 10);  // 2 ms now look like 20 ms
  EXPECT_EQ(MeterTick(), 0u);
  UsePorts(ReadPerformanceFrequency());
  probe_.measureDuration = std::chrono::milliseconds(12);
  EXPECT_EQ(MeterTick(), 0u);
}

// ---- The thread -------------------------------------------------------------------------------

TEST_F(MeterTickTest, TicksEveryTenMillisecondsUntilStopped) {
  probe_.level = 3.0f;
  const auto started = std::chrono::steady_clock::now();
  StartMeterThread();
  ASSERT_TRUE(IsMeterThreadRunning());
  ASSERT_TRUE(WaitUntil([this] { return probe_.measures >= 10; }));
  const auto tenTicks = std::chrono::steady_clock::now();
  StopMeterThread();
  EXPECT_FALSE(IsMeterThreadRunning());
  {
    std::lock_guard<std::mutex> lock(probe_.mutex);
    // The first tick comes one period after the start, not at once (slack for timers that
    // end a wait up to a clock tick early).
    EXPECT_GE(probe_.firstMeasure - started, std::chrono::milliseconds(5));
  }
  // Quick ticks are followed by nearly the whole period: ten ticks take about 100 ms.
  EXPECT_GE(tenTicks - started, std::chrono::milliseconds(50));
  const int ticks = probe_.measures;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(probe_.measures, ticks);  // no tick after the stop
  EXPECT_EQ(probe_.frame, std::min<uint32_t>(192, 4u * static_cast<uint32_t>(ticks)));
}

TEST_F(MeterTickTest, StopWithinTheFirstPeriodEndsTheThreadWithoutATick) {
  // The stop must come within the first 10 ms; on a busy machine the test thread can be held up
  // between starting and stopping, so attempts where it was late do not count.
  const int64_t frequency = ReadPerformanceFrequency();
  bool conclusive = false;
  for (int attempt = 0; attempt < 50 && !conclusive; ++attempt) {
    probe_.measures = 0;
    const int64_t before = ReadPerformanceCounter();
    StartMeterThread();
    const int64_t started = ReadPerformanceCounter();
    StopMeterThread();
    EXPECT_FALSE(IsMeterThreadRunning());
    if ((started - before) * 1000 / frequency >= 5) continue;
    conclusive = true;
    EXPECT_EQ(probe_.measures, 0);
  }
  ASSERT_TRUE(conclusive) << "the machine never let the test stop the thread within 5 ms";
  EXPECT_EQ(probe_.presents, 0);
}

TEST_F(MeterTickTest, StopDuringATickLetsItFinishAndConsumesTheSignal) {
  probe_.level = 3.0f;
  probe_.holdTicks = true;
  StartMeterThread();
  {
    std::unique_lock<std::mutex> lock(probe_.mutex);
    ASSERT_TRUE(probe_.changed.wait_for(lock, std::chrono::seconds(10), [this] { return probe_.inTick; }));
  }
  std::atomic<bool> stopAsked{false};
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    stopAsked = true;
    StopMeterThread();
    stopped = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return stopAsked.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the stopper signal
  EXPECT_FALSE(stopped) << "the stop did not wait for the running tick";
  ReleaseHeldTick();
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(probe_.measures, 1);   // the tick ran to its end and no other followed
  EXPECT_EQ(probe_.presents, 1);   // ... including its needle move
  EXPECT_EQ(probe_.frame, 4u);

  // The signal was consumed: a new thread waits its full period and ticks.
  probe_.holdTicks = false;
  StartMeterThread();
  EXPECT_TRUE(WaitUntil([this] { return probe_.measures >= 3; }));
  StopMeterThread();
}

TEST_F(MeterTickTest, StopWithoutAThreadDoesNothingAndLeavesTheEventClear) {
  ASSERT_FALSE(IsMeterThreadRunning());
  StopMeterThread();
  StopMeterThread();
  EXPECT_FALSE(IsMeterThreadRunning());
  EXPECT_EQ(probe_.measures, 0);
  // Had the stops signalled the event, the next thread would end before its first tick.
  StartMeterThread();
  EXPECT_TRUE(WaitUntil([this] { return probe_.measures >= 2; }));
  StopMeterThread();
  EXPECT_FALSE(IsMeterThreadRunning());
}

TEST_F(MeterTickTest, EachStartRunsANewThreadAndTheNeedleKeepsItsPlace) {
  probe_.level = 3.0f;
  for (int run = 0; run < 3; ++run) {
    const int before = probe_.measures;
    StartMeterThread();
    ASSERT_TRUE(WaitUntil([&] { return probe_.measures >= before + 2; })) << "run " << run;
    StopMeterThread();
  }
  // The needle went on rising from where it was after each restart.
  EXPECT_EQ(probe_.frame, std::min<uint32_t>(192, 4u * static_cast<uint32_t>(probe_.measures)));
}

// ---- Ticks driven by the capture ----------------------------------------------------------------

// A capture that drives the ticks, or declines to.
struct FakeDriver {
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> wakes{0};
  bool takesTicks = true;
};
FakeDriver* g_driver = nullptr;

bool FakeStartDrivenTicks() {
  g_driver->starts.fetch_add(1);
  return g_driver->takesTicks;
}

void FakeStopDrivenTicks() { g_driver->stops.fetch_add(1); }
void FakeWakeDrivenTicks() { g_driver->wakes.fetch_add(1); }

class DrivenTickTest : public MeterTickTest {
 protected:
  void SetUp() override {
    MeterTickTest::SetUp();
    g_driver = &driver_;
  }
  void TearDown() override {
    MeterTickTest::TearDown();  // stops whatever ticks
    UsePorts(ReadPerformanceFrequency());
    g_driver = nullptr;
  }

  // The counter runs at its real speed, but the ticks are told it counts `frequency` a
  // second: a huge one makes every moment the same millisecond, a small one makes each
  // microsecond a millisecond.
  void UseDriver(int64_t frequency) {
    MeteringPorts ports{FakeMeasureLevel, FakeCurrentFrame, FakeShowFrame, &dbscale_, frequency};
    ports.startDrivenTicks = FakeStartDrivenTicks;
    ports.stopDrivenTicks = FakeStopDrivenTicks;
    ports.wakeDrivenTicks = FakeWakeDrivenTicks;
    SetMeteringPorts(ports);
  }

  FakeDriver driver_;
};

TEST_F(DrivenTickTest, ADriverThatTakesTheTicksRunsThemInsteadOfTheThread) {
  UseDriver(ReadPerformanceFrequency());
  probe_.level = 3.0f;
  StartMeterThread();
  EXPECT_EQ(driver_.starts, 1);
  EXPECT_TRUE(IsMeterThreadRunning());
  // Nothing ticks but the driver: its timer's tick, then the fragments' once due.
  BeginDrivenTicks();
  EXPECT_EQ(RunDrivenTick(false), kMeterPeriodMs);
  EXPECT_EQ(probe_.measures, 1);
  EXPECT_EQ(probe_.frame, 4u);
  StopMeterThread();
  EXPECT_EQ(driver_.stops, 1);
  EXPECT_FALSE(IsMeterThreadRunning());
  StopMeterThread();  // nothing left to stop
  EXPECT_EQ(driver_.stops, 1);
  EXPECT_EQ(probe_.measures, 1) << "a metering thread ticked beside the driver";
}

TEST_F(DrivenTickTest, ADriverThatDeclinesLeavesTheTicksToTheThread) {
  UseDriver(ReadPerformanceFrequency());
  driver_.takesTicks = false;
  StartMeterThread();
  EXPECT_EQ(driver_.starts, 1);
  ASSERT_TRUE(IsMeterThreadRunning());
  EXPECT_TRUE(WaitUntil([this] { return probe_.measures >= 3; }));
  StopMeterThread();
  EXPECT_FALSE(IsMeterThreadRunning());
  EXPECT_EQ(driver_.stops, 0);  // it was never started
}

TEST_F(DrivenTickTest, AFragmentTicksOnlyOnceTheSpacingHasPassedTheTimerAlways) {
  probe_.level = 3.0f;
  // Every call within the same millisecond: fragments never come far enough apart.
  UseDriver(int64_t{1} << 50);
  BeginDrivenTicks();
  EXPECT_EQ(RunDrivenTick(true), kMeterPeriodMs) << "the wait until a period after the start";
  EXPECT_EQ(probe_.measures, 0);
  EXPECT_EQ(RunDrivenTick(false), kMeterPeriodMs);
  EXPECT_EQ(probe_.measures, 1);
  EXPECT_EQ(RunDrivenTick(true), kMeterPeriodMs);  // a burst right after the tick
  EXPECT_EQ(probe_.measures, 1);
  EXPECT_EQ(RunDrivenTick(false), kMeterPeriodMs);
  EXPECT_EQ(probe_.measures, 2);

  // Each microsecond a millisecond: a fragment soon passes the spacing and ticks.
  UseDriver(ReadPerformanceFrequency() / 1000000);
  BeginDrivenTicks();
  EXPECT_TRUE(WaitUntil([this] {
    RunDrivenTick(true);
    return probe_.measures == 3;
  }));
  EXPECT_EQ(probe_.frame, 12u);
}

TEST_F(DrivenTickTest, ATickThatLeavesTheNeedleWhereItWasTellsTheDriverItHasSettled) {
  UseDriver(ReadPerformanceFrequency());
  // The needle rises 4 frames a tick and falls 2; it settles on the frame the level reads at
  // the default calibration, and at rest in silence.
  const uint32_t onFrame = LookUpScaleFrame(-4.5f + 14.0f);
  ASSERT_GT(onFrame, 7u);
  struct Case {
    const char* name;
    uint32_t startFrame;
    float level;
    std::vector<uint32_t> frames;  // after each tick until it settles
  };
  const Case cases[] = {
      {"at rest in silence", 0, kLevelFloorDb, {}},
      {"rising onto its frame", onFrame - 7, -4.5f, {onFrame - 3, onFrame}},
      {"standing on its frame", onFrame, -4.5f, {}},
      {"falling to rest", 5, kLevelFloorDb, {3, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe_.frame = c.startFrame;
    probe_.level = c.level;
    BeginDrivenTicks();
    for (const uint32_t frame : c.frames) {
      EXPECT_LE(RunDrivenTick(false), kMeterPeriodMs) << "a tick that moved the needle";
      EXPECT_EQ(probe_.frame, frame);
    }
    EXPECT_EQ(RunDrivenTick(false), kDrivenTicksSettled);
    EXPECT_EQ(probe_.frame, c.frames.empty() ? c.startFrame : c.frames.back());
  }
  probe_.frame = 0;
  probe_.level = kLevelFloorDb;
  EXPECT_EQ(RunDrivenTick(false), kDrivenTicksSettled);
  // What settles is the needle at this level and calibration: a level that reads rest at
  // one calibration moves it at another.
  probe_.level = -40.0f;  // -26 VU: below the scale at 14
  EXPECT_EQ(RunDrivenTick(false), kDrivenTicksSettled);
  dbscale_ = 30;
  EXPECT_LE(RunDrivenTick(false), kMeterPeriodMs);
  EXPECT_EQ(probe_.frame, 4u);
}

TEST_F(DrivenTickTest, TheDriverIsWokenForANewCalibrationOnlyWhileItDrivesTheTicks) {
  UseDriver(ReadPerformanceFrequency());
  WakeMeterTicks();
  EXPECT_EQ(driver_.wakes, 0) << "nothing ticks yet";
  StartMeterThread();
  WakeMeterTicks();
  EXPECT_EQ(driver_.wakes, 1);
  StopMeterThread();
  WakeMeterTicks();
  EXPECT_EQ(driver_.wakes, 1);

  driver_.takesTicks = false;  // the metering thread never settles: nothing to wake
  StartMeterThread();
  WakeMeterTicks();
  StopMeterThread();
  EXPECT_EQ(driver_.wakes, 1);
}

TEST_F(DrivenTickTest, TheWaitForAWokenTickKeepsThePacing) {
  UseDriver(int64_t{1} << 50);  // every moment the same millisecond
  BeginDrivenTicks();
  EXPECT_EQ(DrivenTickWaitMs(), kMeterPeriodMs);
  // Told a count is a second, the counter passes a period with its first count: a
  // millisecond's sleep is many.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  UseDriver(1);
  EXPECT_EQ(DrivenTickWaitMs(), 0u);
}

// ---- The sync port ----------------------------------------------------------------------------

class StopEventTest : public ::testing::Test {
 protected:
  // Events are never released, as in the program: the tests share one, cleared before each.
  void SetUp() override {
    static StopEvent* const shared = CreateStopEvent();
    event_ = shared;
    if (event_ != nullptr) WaitForStopEvent(event_, 0);
  }
  StopEvent* event_ = nullptr;
};

TEST_F(StopEventTest, IsAutoResetAndRemembersOneSignal) {
  ASSERT_NE(event_, nullptr);
  EXPECT_EQ(WaitForStopEvent(event_, 0), WaitResult::kTimeout);
  EXPECT_EQ(WaitForStopEvent(event_, 20), WaitResult::kTimeout);
  SignalStopEvent(event_);
  EXPECT_EQ(WaitForStopEvent(event_, 0), WaitResult::kSignalled);  // even with no time-out
  EXPECT_EQ(WaitForStopEvent(event_, 20), WaitResult::kTimeout);   // consumed
  SignalStopEvent(event_);
  SignalStopEvent(event_);  // signals do not add up
  EXPECT_EQ(WaitForStopEvent(event_, 20), WaitResult::kSignalled);
  EXPECT_EQ(WaitForStopEvent(event_, 20), WaitResult::kTimeout);
}

TEST_F(StopEventTest, ASignalEndsAWaitEarly) {
  ASSERT_NE(event_, nullptr);
  std::thread signaller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SignalStopEvent(event_);
  });
  // Without the signal this would time out after a minute.
  EXPECT_EQ(WaitForStopEvent(event_, 60000), WaitResult::kSignalled);
  signaller.join();
  EXPECT_EQ(WaitForStopEvent(event_, 0), WaitResult::kTimeout);
}

TEST_F(StopEventTest, ATimedWaitLastsAtLeastItsTimeOut) {
  ASSERT_NE(event_, nullptr);
  const int64_t before = ReadPerformanceCounter();
  EXPECT_EQ(WaitForStopEvent(event_, 30), WaitResult::kTimeout);
  const int64_t after = ReadPerformanceCounter();
  EXPECT_GE((after - before) * 1000 / ReadPerformanceFrequency(), 15);  // not at once
}

TEST(PerformanceCounter, RunsForwardAtItsStatedFrequency) {
  const int64_t frequency = ReadPerformanceFrequency();
  ASSERT_GT(frequency, 0);
  const int64_t before = ReadPerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t after = ReadPerformanceCounter();
  EXPECT_GE((after - before) * 1000 / frequency, 19);
}

}  // namespace
