// SPDX-License-Identifier: MIT
// The PulseAudio monitor's ring, which the record stream fills and the metering thread
// measures, and the metering ticks its fragments drive on the mainloop thread.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "capture/audio_monitor_state_pulse.h"
#include "core/metering.h"

namespace {

// While fragments arrive as often as the pacing ticks (10 ms fragments), the tick timer waits
// this much past the pacing's wait, so that the next fragment, not the timer, wakes the tick:
// the timer firing first would cost a second wake-up a moment before the fragment's. Longer
// fragments (PipeWire's) leave the timer at the pacing: the next one comes too late anyway.
constexpr uint32_t kFragmentGraceMs = 1;
constexpr int64_t kMillisecondsPerSecond = 1000;

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// On the mainloop thread: the tick when one is due, then the timer for the next, in case no
// fragment comes first.
void AudioMonitorState::RunTick(bool afterFragment) {
  const uint32_t waitMs = RunDrivenTick(afterFragment);
  bool fragmentsKeepPace = false;
  if (afterFragment) {
    const int64_t nowMs = NowMs();
    fragmentsKeepPace = nowMs - lastFragmentMs <= int64_t{kMeterPeriodMs + kFragmentGraceMs};
    lastFragmentMs = nowMs;
  }
  if (waitMs == kDrivenTicksSettled) {
    ticksSettled = true;
    WaitWhileSettled();
    return;
  }
  ticksSettled = false;
  ArmTickTimer(fragmentsKeepPace ? waitMs + kFragmentGraceMs : waitMs);
}

void AudioMonitorState::ArmTickTimer(uint32_t waitMs) {
  const struct timeval when = TimeFromNow(pa_usec_t{waitMs} * PA_USEC_PER_MSEC);
  api->time_restart(tickTimer, &when);
  tickTimerArmed = true;
  tickTimerMs = NowMs() + waitMs;
}

void AudioMonitorState::DisarmTickTimer() {
  if (!tickTimerArmed) return;
  api->time_restart(tickTimer, nullptr);
  tickTimerArmed = false;
}

// The needle stays where it is until what the level reads changes. A fragment, a new ring or a
// stream that comes or goes wakes the ticks itself; the one change that comes with time alone
// is the stall rule's moment, for a position that has moved and now stays. Only that needs the
// timer, and an earlier moment armed before serves as well: its tick finds the needle settled
// and arms the moment then due. Without a position (no stream, or stalled) nothing changes
// until a fragment or the stream does.
void AudioMonitorState::WaitWhileSettled() {
  int64_t momentMs = 0;
  if (!positionFound || !stallWatch.FindStallMoment(&momentMs)) {
    DisarmTickTimer();
    return;
  }
  const int64_t wakeMs = momentMs + kFragmentGraceMs;  // past it, as NowMs counts
  if (tickTimerArmed && tickTimerMs <= wakeMs) return;
  ArmTickTimer(static_cast<uint32_t>(std::max<int64_t>(0, wakeMs - NowMs())));
}

// Something the level reads changed: settled ticks resume at the pacing.
void AudioMonitorState::WakeSettledTicks() {
  if (!ticksDriven || !ticksSettled) return;
  ticksSettled = false;
  ArmTickTimer(DrivenTickWaitMs());
}

void AudioMonitorState::SetStreamReady(bool ready) {
  streamReady.store(ready);
  WakeSettledTicks();
}

// Appends one chunk to the ring (a hole in the stream, data == nullptr, as silence) and then
// publishes the new end of the captured data.
void AudioMonitorState::CopyIntoRing(const void* data, size_t bytes) {
  const uint8_t* source = static_cast<const uint8_t*>(data);
  {
    std::lock_guard<std::mutex> lock(ringMutex);
    uint32_t position = writePosition.load(std::memory_order_relaxed);
    size_t remaining = bytes;
    if (remaining > kCaptureRingBytes) {  // only the last second can be kept
      const size_t skipped = remaining - kCaptureRingBytes;
      if (source != nullptr) source += skipped;
      position = static_cast<uint32_t>((position + skipped) % kCaptureRingBytes);
      remaining = kCaptureRingBytes;
    }
    while (remaining > 0) {
      const size_t run = std::min<size_t>(remaining, kCaptureRingBytes - position);
      if (source != nullptr) {
        std::memcpy(ring + position, source, run);
        source += run;
      } else {
        std::memset(ring + position, 0, run);
      }
      position = static_cast<uint32_t>((position + run) % kCaptureRingBytes);
      remaining -= run;
    }
    writePosition.store(position, std::memory_order_release);
  }
  const int64_t chunkMs =
      static_cast<int64_t>(bytes) * kMillisecondsPerSecond / kPulseBytesPerSecond;
  stallLimitMs.store(kCaptureStallMs + 2 * chunkMs);
}

// The position is cleared before the new generation is published: a reader that sees the new
// generation sees the new ring's position.
void AudioMonitorState::ResetRing() {
  std::lock_guard<std::mutex> lock(ringMutex);
  std::memset(ring, 0, sizeof ring);
  writePosition.store(0);
  stallLimitMs.store(kCaptureStallMs);
  ringGeneration.fetch_add(1, std::memory_order_release);
  WakeSettledTicks();
}

// On the metering thread. The stall rule judges the end of the captured data: a stream that
// stops delivering keeps it where it was.
bool AudioMonitorState::GetReadPosition(uint32_t* position) {
  positionFound = false;
  if (!streamReady.load()) return false;
  const int64_t nowMs = NowMs();
  const uint32_t generation = ringGeneration.load(std::memory_order_acquire);
  const uint32_t written = writePosition.load(std::memory_order_acquire);
  if (generation != watchedGeneration) {
    // A new ring starts empty at 0, so a stream that delivers once and then no more counts as
    // moved and stalls like any other.
    watchedGeneration = generation;
    stallWatch.Reset();
    stallWatch.NotePosition(0, nowMs);
  }
  stallWatch.SetLimit(stallLimitMs.load());
  if (!stallWatch.NotePosition(written, nowMs)) return false;
  *position = written;
  positionFound = true;
  return true;
}

bool AudioMonitorState::Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
                        const void** span2, uint32_t* bytes2) {
  if (offset >= kCaptureRingBytes || bytes > kCaptureRingBytes) return false;
  ringMutex.lock();  // released by Unlock
  *span1 = ring + offset;
  *bytes1 = std::min(bytes, kCaptureRingBytes - offset);
  *span2 = (*bytes1 < bytes) ? ring : nullptr;
  *bytes2 = bytes - *bytes1;
  return true;
}

void AudioMonitorState::Unlock(const void*, uint32_t, const void*, uint32_t) { ringMutex.unlock(); }

void AudioMonitorState::TickTimerCallback(pa_mainloop_api*, pa_time_event*,
                                          const struct timeval*, void* self) {
  AudioMonitorState* capture = static_cast<AudioMonitorState*>(self);
  capture->tickTimerArmed = false;
  if (capture->ticksDriven) capture->RunTick(false);
}

void CAudioMonitor::MeasureLevel(float* level) { MeasureRingLevel(state_, level); }

bool CAudioMonitor::StartDrivingTicks() {
  AudioMonitorState& s = *state_;
  if (s.mainloop == nullptr || s.tickTimer == nullptr) return false;
  pa_threaded_mainloop_lock(s.mainloop);
  BeginDrivenTicks();
  s.ticksDriven = true;
  s.ticksSettled = false;
  s.ArmTickTimer(kMeterPeriodMs);  // the first tick a period from now, as on the thread
  pa_threaded_mainloop_unlock(s.mainloop);
  return true;
}

// Ticks run only with the mainloop lock held: once it is ours, none runs or will.
void CAudioMonitor::StopDrivingTicks() {
  AudioMonitorState& s = *state_;
  if (s.mainloop == nullptr) return;
  pa_threaded_mainloop_lock(s.mainloop);
  s.ticksDriven = false;
  if (s.tickTimer != nullptr) s.DisarmTickTimer();
  pa_threaded_mainloop_unlock(s.mainloop);
}

void CAudioMonitor::WakeDrivenTicks() {
  AudioMonitorState& s = *state_;
  if (s.mainloop == nullptr) return;
  pa_threaded_mainloop_lock(s.mainloop);
  s.WakeSettledTicks();
  pa_threaded_mainloop_unlock(s.mainloop);
}
