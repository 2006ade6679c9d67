// SPDX-License-Identifier: MIT
// The PulseAudio monitor's state, shared by the files that each do one of its jobs:
// server_connection_pulse.cpp (the connection, the server's answers and the retries),
// record_stream_pulse.cpp (the record stream and its fragments), source_list_pulse.cpp (the
// device list), capture_ring_pulse.cpp (the ring and the ticks its fragments drive), and
// audio_monitor_pulse.cpp (CAudioMonitor itself).
#pragma once
#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audio_monitor.h"
#include "capture/stall_watch.h"
#include "core/level.h"

constexpr uint32_t kPulseSampleRateHz = 44100;
constexpr uint32_t kPulseBytesPerSecond = kPulseSampleRateHz * 2;  // 16-bit mono

// Milliseconds of a monotonic clock.
int64_t NowMs();
// The mainloop's time `delayUs` from now, for its timers.
struct timeval TimeFromNow(pa_usec_t delayUs);

struct SourceEntry {
  uint32_t index;
  std::string name;
  std::string description;
};

// Everything libpulse touches. The mainloop thread runs every callback with the mainloop lock
// held; the UI thread takes the same lock around its calls. The ring has a lock of its own,
// shared only by the read callback and the metering thread, and held for microseconds.
// A notification for the capture's owner, given on the mainloop thread with its lock held; one
// that comes before the owner has set its handler is given when the handler is set.
struct OwnerNotice {
  void (*handler)(void* context) = nullptr;
  void* context = nullptr;
  bool unseen = false;

  void Give() {
    if (handler != nullptr) {
      handler(context);
    } else {
      unseen = true;
    }
  }
  void SetHandler(void (*newHandler)(void* context), void* newContext) {
    handler = newHandler;
    context = newContext;
    if (handler != nullptr && unseen) {
      unseen = false;
      handler(context);
    }
  }
};

struct AudioMonitorState final : public CaptureRingPort {
  pa_threaded_mainloop* mainloop = nullptr;
  pa_mainloop_api* api = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* retryTimer = nullptr;
  // The driven ticks' timer (mainloop thread), and whether the ticks are driven.
  pa_time_event* tickTimer = nullptr;
  bool ticksDriven = false;
  // The last driven tick left the needle where it was: the timer waits only for the stall
  // rule's moment (kDrivenTicksSettled).
  bool ticksSettled = false;
  bool tickTimerArmed = false;
  int64_t tickTimerMs = 0;     // when the armed timer fires
  int64_t lastFragmentMs = 0;  // when the last fragment was read (mainloop thread)

  // What Open asked for; kept while a capture is wanted so it can be re-created.
  bool captureWanted = false;
  bool namedSource = false;  // false: the server's default source
  std::string sourceName;

  // The device list, made by the constructor and replaced only by UpdateDevices: both on the
  // UI thread, with the lock held, so the UI thread reads it without the lock.
  uint32_t currentDevice = 0;
  std::vector<std::unique_ptr<char[]>> identifiers;  // nullptr: the default source
  std::vector<std::unique_ptr<char[]>> names;

  // The server's source events (mainloop thread): each relists the sources; a list that
  // differs from the device list waits in newSources for the UI thread to take it.
  pa_operation* relisting = nullptr;  // in flight
  bool relistAgain = false;           // an event came while it was
  std::vector<SourceEntry> relisted;  // filled by the relisting's callback
  std::vector<SourceEntry> newSources;
  bool newSourcesReady = false;
  // The owner's notification that a new list waits.
  OwnerNotice devicesChanged;

  // What the record stream asks of the server, chosen from the server's answer to the
  // information request that follows each new connection.
  uint32_t fragmentBytes = kLevelWindowBytes;
  bool serverInfoDone = false;

  std::vector<SourceEntry> sources;  // filled by the source list callback
  std::atomic<uint32_t> streamsCreated{0};  // record streams asked for, for the tests
  bool sourceListDone = false;
  bool sourceListFailed = false;

  std::mutex ringMutex;
  uint8_t ring[kCaptureRingBytes] = {};
  std::atomic<uint32_t> writePosition{0};
  std::atomic<uint32_t> ringGeneration{0};  // counts ResetRing: each stream's ring is new
  std::atomic<bool> streamReady{false};
  // A stream that delivers in larger chunks may hold its position longer between them.
  std::atomic<int64_t> stallLimitMs{kCaptureStallMs};
  // The metering thread's judgement of the ring's position, and the ring it judged.
  StallWatch stallWatch;
  uint32_t watchedGeneration = 0;
  bool positionFound = false;  // what the last reading of the position gave

  // What has been told on stderr, so that each change of state is told once.
  bool serverFailureReported = false;
  bool captureFailureReported = false;
  // The owner's notification that the server is reachable again.
  OwnerNotice serverReturned;
  // Sets `notice`'s handler under the mainloop's lock (any thread).
  void SetOwnerHandler(OwnerNotice& notice, void (*handler)(void* owner), void* owner);
  // The reason of the last failure: pa_strerror's text (static), or "".
  std::atomic<const char*> lastError{""};
  std::atomic<uint32_t> connectionsTried{0};  // connection attempts, for the tests

  // CaptureRingPort, for the metering thread.
  bool GetReadPosition(uint32_t* position) override;
  bool Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
            const void** span2, uint32_t* bytes2) override;
  void Unlock(const void* span1, uint32_t bytes1, const void* span2, uint32_t bytes2) override;

  // Lists the default source, then every source the server has (UI thread, lock held).
  void ListDevices();
  void AddDevice(const char* identifier, const char* description);
  // Makes `sources` the device list, after the default source (UI thread, lock held); the
  // current device follows the opened source to where it stands now.
  void ReplaceDevices(const std::vector<SourceEntry>& sources);
  bool ListsSources(const std::vector<SourceEntry>& sources) const;
  // Mainloop thread: asks for the server's source events, and relists on each.
  void WatchSources();
  void StopWatchingSources();
  void Relist();
  void OnRelisted(bool failed);

  // Called with the mainloop lock held.
  bool StartMainloop();
  void StopMainloop();
  bool ConnectContext();
  void DropContext();
  bool WaitForContext();
  void AskServerInfo();
  void OnServerInfo(const pa_server_info* info);
  bool ListSources();
  bool CreateStream();
  void DropStream();
  bool WaitForStream();
  void ScheduleRetry();
  void Retry();
  void CopyIntoRing(const void* data, size_t bytes);
  void ResetRing();
  void OnContextState();
  void OnStreamState();
  void OnReadable(size_t readable);
  void RunTick(bool afterFragment);
  void ArmTickTimer(uint32_t waitMs);
  void DisarmTickTimer();
  void WaitWhileSettled();
  void WakeSettledTicks();
  void SetStreamReady(bool ready);
  void NoteServerFailure(const char* reason);
  void NoteServerReachable();
  void NoteCaptureFailure(const char* reason);
  void NoteCaptureRunning();
  void ReportGrantedBuffer();
  std::string SourceLabel() const;
  const char* ContextError() const { return pa_strerror(pa_context_errno(context)); }

  // Waits on the mainloop's condition until done() or the server's reply timeout. Lock held.
  template <typename Done>
  bool WaitUntil(Done done);

  // libpulse's callbacks: each casts its userdata back and calls one method above.
  static void ContextStateCallback(pa_context*, void* self);
  static void ServerInfoCallback(pa_context*, const pa_server_info* info, void* self);
  static void RetryCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
  static void SourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* self);
  static void RelistCallback(pa_context*, const pa_source_info* info, int eol, void* self);
  static void SourceEventCallback(pa_context*, pa_subscription_event_type_t event,
                                  uint32_t index, void* self);
  static void StreamStateCallback(pa_stream*, void* self);
  static void StreamReadCallback(pa_stream*, size_t readable, void* self);
  static void StreamOverflowCallback(pa_stream*, void*);
  static void StreamMovedCallback(pa_stream* stream, void*);
  static void StreamSuspendedCallback(pa_stream* stream, void*);
  static void TickTimerCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                void* self);
};

// Longest the UI thread waits for one answer of the server (connect, source list, stream).
constexpr pa_usec_t kServerReplyTimeoutUs = 1500 * PA_USEC_PER_MSEC;

struct MainloopWaitTimeout {
  pa_threaded_mainloop* mainloop;
  bool expired;
};
void OnMainloopWaitTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                           void* timeout);

template <typename Done>
bool AudioMonitorState::WaitUntil(Done done) {
  MainloopWaitTimeout timeout{mainloop, false};
  const struct timeval deadline = TimeFromNow(kServerReplyTimeoutUs);
  pa_time_event* timer = api->time_new(api, &deadline, OnMainloopWaitTimeout, &timeout);
  if (timer == nullptr) return done();  // without a timer, never wait unbounded
  while (!done() && !timeout.expired) pa_threaded_mainloop_wait(mainloop);
  api->time_free(timer);
  return done();
}
