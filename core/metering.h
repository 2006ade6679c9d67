// SPDX-License-Identifier: MIT
// The metering thread: every 10 ms, measure, choose the needle target, move and show the needle.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/sync.h"

constexpr uint32_t kMeterPeriodMs = 10;

// Milliseconds to wait after a tick that began at counter reading `start` and ended at `end`:
// 10 minus the elapsed whole milliseconds, never below 0; 10 without a counter (frequency 0).
uint32_t ComputeTickWait(int64_t start, int64_t end, int64_t frequency);

// What a tick reaches outside the core; set once at start-up, before the first thread starts.
struct MeteringPorts {
  void (*measureLevel)(float* level);  // on the current capture monitor
  uint32_t (*currentFrame)();          // the needle frame drawn now
  void (*showFrame)(uint32_t frame);   // draws the needle at `frame` and shows the picture
  const std::atomic<uint32_t>* dbscale;
  int64_t counterFrequency;            // counts per second, read once at start-up
  // Optional (all three or none): a capture that runs the ticks on its own thread, right after
  // each fragment arrives, so that one wake-up serves the fragment and the tick. start: true
  // when it now ticks (through RunDrivenTick), false to leave the ticks to the metering thread;
  // stop: returns once no tick runs and none will; wake: settled ticks are to resume at the
  // pacing (WakeMeterTicks).
  bool (*startDrivenTicks)() = nullptr;
  void (*stopDrivenTicks)() = nullptr;
  void (*wakeDrivenTicks)() = nullptr;
};
void SetMeteringPorts(const MeteringPorts& ports);

// One tick; returns the wait in milliseconds (0..10) before the next one.
uint32_t MeterTick();

// The thread body: ticks until the stop event is signalled. Returns 0.
uint32_t MeterThreadProc(void* parameter);

// Driven ticks, on the driving capture's thread, one call at a time. BeginDrivenTicks: as the
// driver starts, before its first RunDrivenTick; the first tick is due a period later.
// RunDrivenTick: the tick, when one is due, and the milliseconds until the pacing wants the
// next. On the driver's own timer a tick is always due: the driver arms it for the wait this
// gives, so without fragments the ticks keep the metering thread's pacing. After a fragment it
// is due once kMinDrivenTickSpacingMs have passed since the last tick began; fragments that
// come closer together (a burst) wait for the timer or the next fragment, so the tick rate
// stays the pacing's.
//
// A tick that leaves the needle where it was returns kDrivenTicksSettled instead of a wait: a
// tick's result depends only on the level, the calibration and the needle's frame, so until
// one of the first two changes the next tick would leave the needle there too, and the driver
// need not wake for it. The driver ticks again when its capture changes what the level reads
// (a fragment, a new or lost stream, the stall rule's moment), waiting DrivenTickWaitMs(), and
// WakeMeterTicks asks it to when the calibration changes.
constexpr uint32_t kMinDrivenTickSpacingMs = 7;
constexpr uint32_t kDrivenTicksSettled = 0xFFFFFFFFu;
void BeginDrivenTicks();
uint32_t RunDrivenTick(bool afterFragment);
// Milliseconds until the pacing wants the next driven tick: 10 after the last began, 0 once
// that has passed.
uint32_t DrivenTickWaitMs();
// The calibration changed (UI thread): settled driven ticks resume. Nothing when the metering
// thread ticks: it never stops.
void WakeMeterTicks();

// The stop event lives for the whole process; created at start-up. Later calls keep it.
bool CreateMeterStopEvent();
// Starts the ticks (none must be running): by the driving capture where it takes them, else on
// a metering thread. Without either nothing is stored.
void StartMeterThread();
// Stops the driven ticks, or signals the stop event and waits for the thread; does nothing when
// neither runs.
void StopMeterThread();
bool IsMeterThreadRunning();  // also while the ticks are driven
