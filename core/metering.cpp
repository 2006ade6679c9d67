// SPDX-License-Identifier: MIT
#include "core/metering.h"

#include "core/scale.h"

namespace {

// Runs the meter's ticks, paced to one every 10 ms, from either a thread that waits on the stop
// event between ticks or a capture that calls RunDrivenTick on its own thread. Both go through
// RunTick, which measures, picks the needle target, shows it if it moved and turns the time spent
// into the next wait. The ports and the stop event must be in place before StartMeterThread, which
// picks the mode; g_ticksDriven records it so that waking and stopping act on the right one.
MeteringPorts g_ports{};
StopEvent* g_stopEvent = nullptr;
MeterThreadHandle* g_meterThread = nullptr;
bool g_ticksDriven = false;     // the capture runs the ticks (UI thread's view)
int64_t g_lastDrivenTick = 0;   // counter reading at the last driven tick's start

constexpr int64_t kMillisecondsPerSecond = 1000;

}  // namespace

uint32_t ComputeTickWait(int64_t start, int64_t end, int64_t frequency) {
  if (frequency == 0) return kMeterPeriodMs;
  // Signed 64-bit, truncating toward zero; a negative quotient becomes a large unsigned count.
  const int64_t quotient = (end - start) * kMillisecondsPerSecond / frequency;
  uint32_t elapsed = static_cast<uint32_t>(static_cast<uint64_t>(quotient) & 0xFFFFFFFFu);
  // The cap keeps the subtraction from wrapping. At 1000000 counts per second, 3700 counts make 3
  // ms and a wait of 7; 25000 counts make 25, capped to 10, and a wait of 0.
  if (elapsed > kMeterPeriodMs) elapsed = kMeterPeriodMs;
  return kMeterPeriodMs - elapsed;
}

void SetMeteringPorts(const MeteringPorts& ports) { g_ports = ports; }

namespace {

// The tick; `moved`: whether it drew the needle at another frame.
uint32_t RunTick(bool* moved) {
  const int64_t start = ReadPerformanceCounter();
  float level = 0.0f;
  g_ports.measureLevel(&level);
  const uint32_t dbscale = g_ports.dbscale->load(std::memory_order_relaxed);
  const NeedleTarget target = ChooseNeedleTarget(level, dbscale, g_ports.currentFrame());
  if (target.changed) g_ports.showFrame(target.frame);
  *moved = target.changed;
  const int64_t end = ReadPerformanceCounter();
  return ComputeTickWait(start, end, g_ports.counterFrequency);
}

}  // namespace

uint32_t MeterTick() {
  bool moved = false;
  return RunTick(&moved);
}

uint32_t MeterThreadProc(void* /*parameter*/) {
  const bool inApartment = EnterThreadApartment();
  // Waits a full period before the first tick. A failed wait, as on a null event, ends the loop
  // just as the stop signal does, so the thread cannot spin.
  WaitResult wait = WaitForStopEvent(g_stopEvent, kMeterPeriodMs);
  while (wait == WaitResult::kTimeout) {
    wait = WaitForStopEvent(g_stopEvent, MeterTick());
  }
  if (inApartment) LeaveThreadApartment();
  return 0;
}

bool CreateMeterStopEvent() {
  if (g_stopEvent == nullptr) g_stopEvent = CreateStopEvent();
  return g_stopEvent != nullptr;
}

void BeginDrivenTicks() { g_lastDrivenTick = ReadPerformanceCounter(); }

uint32_t RunDrivenTick(bool afterFragment) {
  const int64_t now = ReadPerformanceCounter();
  if (afterFragment) {
    // Whole milliseconds since the last tick began, as the pacing counts them.
    const uint32_t sinceMs = kMeterPeriodMs - ComputeTickWait(g_lastDrivenTick, now,
                                                              g_ports.counterFrequency);
    // With the last tick begun 4 ms ago, the fragment gets 6 back and no tick runs; at 8 ms it
    // falls through and ticks.
    if (sinceMs < kMinDrivenTickSpacingMs) return kMeterPeriodMs - sinceMs;
  }
  // Stored before the tick runs, so its own duration counts toward the period in DrivenTickWaitMs.
  g_lastDrivenTick = now;
  bool moved = false;
  const uint32_t waitMs = RunTick(&moved);
  return moved ? waitMs : kDrivenTicksSettled;
}

uint32_t DrivenTickWaitMs() {
  return ComputeTickWait(g_lastDrivenTick, ReadPerformanceCounter(), g_ports.counterFrequency);
}

void WakeMeterTicks() {
  if (g_ticksDriven && g_ports.wakeDrivenTicks != nullptr) g_ports.wakeDrivenTicks();
}

void StartMeterThread() {
  if (g_ports.startDrivenTicks != nullptr && g_ports.startDrivenTicks()) {
    g_ticksDriven = true;
    return;
  }
  g_meterThread = StartThread(MeterThreadProc);
}

void StopMeterThread() {
  if (g_ticksDriven) {
    g_ports.stopDrivenTicks();
    g_ticksDriven = false;
    return;
  }
  // Returns before signalling: with no thread to consume it, the signal would stay set in the
  // auto-reset event and end the next thread at its first wait.
  if (g_meterThread == nullptr) return;
  SignalStopEvent(g_stopEvent);
  JoinThread(g_meterThread);
  g_meterThread = nullptr;
}

bool IsMeterThreadRunning() { return g_meterThread != nullptr || g_ticksDriven; }
