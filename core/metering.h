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
};
void SetMeteringPorts(const MeteringPorts& ports);

// One tick; returns the wait in milliseconds (0..10) before the next one.
uint32_t MeterTick();

// The thread body: ticks until the stop event is signalled. Returns 0.
uint32_t MeterThreadProc(void* parameter);

// The stop event lives for the whole process; created at start-up. Later calls keep it.
bool CreateMeterStopEvent();
// Starts a metering thread (none must be running). Without a thread nothing is stored.
void StartMeterThread();
// Signals the stop event and waits for the thread; does nothing when no thread exists.
void StopMeterThread();
bool IsMeterThreadRunning();
