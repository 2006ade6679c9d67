// SPDX-License-Identifier: MIT
#include "capture/audio_monitor.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audio_monitor_seam_pulse.h"
#include "capture/record_fragment.h"
#include "capture/stall_watch.h"
#include "core/diagnostics.h"
#include "core/metering.h"
#include "core/level.h"

namespace {

constexpr char kDefaultDeviceLabel[] = "Default capture device";
constexpr char kClientName[] = "Swingarm";
constexpr char kStreamName[] = "Level meter";
constexpr uint32_t kSampleRateHz = 44100;
constexpr uint32_t kBytesPerSecond = kSampleRateHz * 2;
// Longest the UI thread waits for one answer of the server (connect, source list, stream).
constexpr pa_usec_t kServerReplyTimeoutUs = 1500 * PA_USEC_PER_MSEC;
// After a lost server or source, how often a new connection or stream is tried.
constexpr pa_usec_t kRetryIntervalUs = 1000 * PA_USEC_PER_MSEC;
// While fragments arrive as often as the pacing ticks (10 ms fragments), the tick timer waits
// this much past the pacing's wait, so that the next fragment, not the timer, wakes the tick:
// the timer firing first would cost a second wake-up a moment before the fragment's. Longer
// fragments (PipeWire's) leave the timer at the pacing: the next one comes too late anyway.
constexpr uint32_t kFragmentGraceMs = 1;
constexpr int64_t kMillisecondsPerSecond = 1000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<char[]> CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t bytes = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[bytes]);
  std::memcpy(copy.get(), text, bytes);
  return copy;
}

constexpr char kDefaultSourceLabel[] = "the default source";

const char* ContextStateName(pa_context_state_t state) {
  switch (state) {
    case PA_CONTEXT_UNCONNECTED: return "unconnected";
    case PA_CONTEXT_CONNECTING: return "connecting";
    case PA_CONTEXT_AUTHORIZING: return "authorizing";
    case PA_CONTEXT_SETTING_NAME: return "setting name";
    case PA_CONTEXT_READY: return "ready";
    case PA_CONTEXT_FAILED: return "failed";
    case PA_CONTEXT_TERMINATED: return "terminated";
  }
  return "unknown";
}

const char* StreamStateName(pa_stream_state_t state) {
  switch (state) {
    case PA_STREAM_UNCONNECTED: return "unconnected";
    case PA_STREAM_CREATING: return "creating";
    case PA_STREAM_READY: return "ready";
    case PA_STREAM_FAILED: return "failed";
    case PA_STREAM_TERMINATED: return "terminated";
  }
  return "unknown";
}

struct SourceEntry {
  uint32_t index;
  std::string name;
  std::string description;
};

}  // namespace

// Everything libpulse touches. The mainloop thread runs every callback with the mainloop lock
// held; the UI thread takes the same lock around its calls. The ring has a lock of its own,
// shared only by the read callback and the metering thread, and held for microseconds.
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

  // The device list, made by the constructor; read-only afterwards.
  uint32_t currentDevice = 0;
  std::vector<std::unique_ptr<char[]>> identifiers;  // nullptr: the default source
  std::vector<std::unique_ptr<char[]>> names;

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
  // The owner's notification that the server is reachable again, and one such return that
  // happened before a handler was set.
  void (*serverReturnedHandler)(void* context) = nullptr;
  void* serverReturnedContext = nullptr;
  bool serverReturnUnseen = false;
  // The reason of the last failure: pa_strerror's text (static), or "".
  std::atomic<const char*> lastError{""};
  std::atomic<uint32_t> connectionsTried{0};  // connection attempts, for the tests

  // CaptureRingPort, for the metering thread.
  bool GetReadPosition(uint32_t* position) override;
  bool Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
            const void** span2, uint32_t* bytes2) override;
  void Unlock(const void* span1, uint32_t bytes1, const void* span2, uint32_t bytes2) override;

  void AddDevice(const char* identifier, const char* description);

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

  template <typename Done>
  bool WaitUntil(Done done);

  static void ContextStateCallback(pa_context*, void* self) {
    static_cast<AudioMonitorState*>(self)->OnContextState();
  }
  static void StreamStateCallback(pa_stream*, void* self) {
    static_cast<AudioMonitorState*>(self)->OnStreamState();
  }
  static void StreamReadCallback(pa_stream*, size_t readable, void* self) {
    static_cast<AudioMonitorState*>(self)->OnReadable(readable);
  }
  static void RetryCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<AudioMonitorState*>(self)->Retry();
  }
  static void TickTimerCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                void* self) {
    AudioMonitorState* capture = static_cast<AudioMonitorState*>(self);
    capture->tickTimerArmed = false;
    if (capture->ticksDriven) capture->RunTick(false);
  }
  static void StreamOverflowCallback(pa_stream*, void*) {
    ReportDebugDiagnostic("record stream overflow: the meter did not read in time");
  }
  static void StreamMovedCallback(pa_stream* stream, void*) {
    const char* device = pa_stream_get_device_name(stream);
    ReportDebugDiagnostic(std::string("record stream moved to ") +
                          (device != nullptr ? device : "an unnamed source"));
  }
  static void StreamSuspendedCallback(pa_stream* stream, void*) {
    ReportDebugDiagnostic(pa_stream_is_suspended(stream) == 1 ? "record source suspended"
                                                                : "record source resumed");
  }
  static void SourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* self);
  static void ServerInfoCallback(pa_context*, const pa_server_info* info, void* self) {
    static_cast<AudioMonitorState*>(self)->OnServerInfo(info);
  }
};

namespace {

struct WaitTimeout {
  pa_threaded_mainloop* mainloop;
  bool expired;
};

void OnWaitTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  WaitTimeout* timeout = static_cast<WaitTimeout*>(userdata);
  timeout->expired = true;
  pa_threaded_mainloop_signal(timeout->mainloop, 0);
}

struct timeval TimeFromNow(pa_usec_t delayUs) {
  struct timeval tv {};
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, delayUs);
  return tv;
}

}  // namespace

// Waits on the mainloop's condition until done() or the reply timeout. Lock held.
template <typename Done>
bool AudioMonitorState::WaitUntil(Done done) {
  WaitTimeout timeout{mainloop, false};
  const struct timeval deadline = TimeFromNow(kServerReplyTimeoutUs);
  pa_time_event* timer = api->time_new(api, &deadline, OnWaitTimeout, &timeout);
  if (timer == nullptr) return done();  // without a timer, never wait unbounded
  while (!done() && !timeout.expired) pa_threaded_mainloop_wait(mainloop);
  api->time_free(timer);
  return done();
}

bool AudioMonitorState::StartMainloop() {
  mainloop = pa_threaded_mainloop_new();
  if (mainloop == nullptr) return false;
  api = pa_threaded_mainloop_get_api(mainloop);
  if (pa_threaded_mainloop_start(mainloop) < 0) {
    pa_threaded_mainloop_free(mainloop);
    mainloop = nullptr;
    return false;
  }
  // No pa_threaded_mainloop_set_name: on Linux it renames the calling thread, not the loop's.
  pa_threaded_mainloop_lock(mainloop);
  retryTimer = api->time_new(api, nullptr, RetryCallback, this);  // disabled until needed
  tickTimer = api->time_new(api, nullptr, TickTimerCallback, this);  // disabled until driven
  pa_threaded_mainloop_unlock(mainloop);
  return true;
}

void AudioMonitorState::StopMainloop() {
  if (mainloop == nullptr) return;
  pa_threaded_mainloop_lock(mainloop);
  DropStream();
  DropContext();
  if (retryTimer != nullptr) api->time_free(retryTimer);
  retryTimer = nullptr;
  ticksDriven = false;
  if (tickTimer != nullptr) api->time_free(tickTimer);
  tickTimer = nullptr;
  pa_threaded_mainloop_unlock(mainloop);
  pa_threaded_mainloop_stop(mainloop);
  pa_threaded_mainloop_free(mainloop);
  mainloop = nullptr;
}

bool AudioMonitorState::ConnectContext() {
  connectionsTried.fetch_add(1);
  context = pa_context_new(api, kClientName);
  if (context == nullptr) {
    NoteServerFailure(pa_strerror(PA_ERR_INTERNAL));
    return false;
  }
  pa_context_set_state_callback(context, ContextStateCallback, this);
  // No autospawn: a desktop's server is started by the session; the meter never starts one.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    NoteServerFailure(ContextError());
    DropContext();
    return false;
  }
  return true;
}

void AudioMonitorState::DropContext() {
  if (context == nullptr) return;
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  context = nullptr;
}

bool AudioMonitorState::WaitForContext() {
  return WaitUntil([this] {
           const pa_context_state_t state = pa_context_get_state(context);
           return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
         }) &&
         pa_context_get_state(context) == PA_CONTEXT_READY;
}

void AudioMonitorState::SourceInfoCallback(pa_context*, const pa_source_info* info, int eol,
                                           void* self) {
  AudioMonitorState* capture = static_cast<AudioMonitorState*>(self);
  if (eol != 0) {
    capture->sourceListDone = true;
    capture->sourceListFailed = (eol < 0);
    pa_threaded_mainloop_signal(capture->mainloop, 0);
    return;
  }
  if (info == nullptr) return;
  capture->sources.push_back({info->index, info->name != nullptr ? info->name : "",
                              info->description != nullptr ? info->description : ""});
}

bool AudioMonitorState::ListSources() {
  sources.clear();
  sourceListDone = false;
  sourceListFailed = false;
  pa_operation* operation = pa_context_get_source_info_list(context, SourceInfoCallback, this);
  if (operation == nullptr) return false;
  const bool done = WaitUntil([this] { return sourceListDone; });
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!done || sourceListFailed) return false;
  std::sort(sources.begin(), sources.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.index < b.index; });
  return true;
}

bool AudioMonitorState::CreateStream() {
  static const pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kSampleRateHz, 1};
  stream = pa_stream_new(context, kStreamName, &kSpec, nullptr);
  if (stream == nullptr) {
    NoteCaptureFailure(ContextError());
    return false;
  }
  pa_stream_set_state_callback(stream, StreamStateCallback, this);
  pa_stream_set_read_callback(stream, StreamReadCallback, this);
  pa_stream_set_overflow_callback(stream, StreamOverflowCallback, this);
  pa_stream_set_moved_callback(stream, StreamMovedCallback, this);
  pa_stream_set_suspended_callback(stream, StreamSuspendedCallback, this);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // Without PA_STREAM_ADJUST_LATENCY the server keeps this fragment size instead of replacing
  // it with a latency of its own choosing.
  attr.fragsize = fragmentBytes;
  streamsCreated.fetch_add(1);
  // A named source must not be swapped for another when it goes away: the stream fails and is
  // retried on the same name. The default source follows the server's default.
  const pa_stream_flags_t flags = namedSource ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS;
  ResetRing();
  if (pa_stream_connect_record(stream, namedSource ? sourceName.c_str() : nullptr, &attr,
                               flags) < 0) {
    NoteCaptureFailure(ContextError());
    DropStream();
    return false;
  }
  return true;
}

void AudioMonitorState::DropStream() {
  SetStreamReady(false);
  if (stream == nullptr) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_set_suspended_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);  // fails only when it is not connected; nothing to undo then
  pa_stream_unref(stream);
  stream = nullptr;
}

bool AudioMonitorState::WaitForStream() {
  return WaitUntil([this] {
    if (stream == nullptr) return true;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  }) && stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY;
}

void AudioMonitorState::ScheduleRetry() {
  if (retryTimer == nullptr) return;
  const struct timeval when = TimeFromNow(kRetryIntervalUs);
  api->time_restart(retryTimer, &when);
}

// On the mainloop thread: bring back a lost connection (for as long as the monitor lives, so
// that its owner hears of the server's return) and whatever a wanted capture lost.
void AudioMonitorState::Retry() {
  if (context == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    DropStream();
    DropContext();
    if (!ConnectContext()) ScheduleRetry();
    return;  // OnContextState creates the stream once the context is ready
  }
  if (!captureWanted) return;
  if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
  if (stream != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  DropStream();
  if (!CreateStream()) ScheduleRetry();
}

void AudioMonitorState::OnContextState() {
  const pa_context_state_t state = pa_context_get_state(context);
  ReportDebugDiagnostic(std::string("audio server connection ") + ContextStateName(state));
  if (state == PA_CONTEXT_READY) {
    NoteServerReachable();
    AskServerInfo();  // the stream is made once the fragment size is known
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    SetStreamReady(false);
    NoteServerFailure(ContextError());
    ScheduleRetry();
  }
  pa_threaded_mainloop_signal(mainloop, 0);
}

void AudioMonitorState::OnStreamState() {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  ReportDebugDiagnostic("record stream from " + SourceLabel() + " " + StreamStateName(state));
  if (state == PA_STREAM_READY) {
    SetStreamReady(true);
    ReportGrantedBuffer();
    NoteCaptureRunning();
  } else if (!PA_STREAM_IS_GOOD(state)) {
    SetStreamReady(false);
    // A lost server fails its streams after the connection; that is told as the server's.
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) NoteCaptureFailure(ContextError());
    ScheduleRetry();
  }
  pa_threaded_mainloop_signal(mainloop, 0);
}

// PulseAudio and PipeWire want different fragment sizes: ask the server what it is.
void AudioMonitorState::AskServerInfo() {
  serverInfoDone = false;
  pa_operation* operation = pa_context_get_server_info(context, ServerInfoCallback, this);
  if (operation == nullptr) {
    OnServerInfo(nullptr);  // chosen without the answer
    return;
  }
  pa_operation_unref(operation);  // the answer still comes
}

void AudioMonitorState::OnServerInfo(const pa_server_info* info) {
  const char* name = info != nullptr ? info->server_name : nullptr;
  const uint32_t rate = info != nullptr ? info->sample_spec.rate : 0;
  fragmentBytes = ChooseRecordFragmentBytes(name, rate);
  serverInfoDone = true;
  ReportDebugDiagnostic(std::string("audio server ") + (name != nullptr ? name : "(unknown)") +
                        " at " + std::to_string(rate) + " Hz: asking for fragments of " +
                        std::to_string(fragmentBytes) + " bytes");
  if (captureWanted && stream == nullptr && !CreateStream()) ScheduleRetry();
  pa_threaded_mainloop_signal(mainloop, 0);
}

// The first failure of a streak is told; the retries that fail after it are not.
void AudioMonitorState::NoteServerFailure(const char* reason) {
  lastError.store(reason);
  if (serverFailureReported) return;
  serverFailureReported = true;
  ReportDiagnostic(std::string("cannot connect to the audio server: ") + reason);
}

void AudioMonitorState::NoteServerReachable() {
  if (!serverFailureReported) return;
  serverFailureReported = false;
  ReportDiagnostic("connected to the audio server again");
  if (serverReturnedHandler != nullptr) {
    serverReturnedHandler(serverReturnedContext);
  } else {
    serverReturnUnseen = true;
  }
}

void AudioMonitorState::NoteCaptureFailure(const char* reason) {
  lastError.store(reason);
  if (captureFailureReported) return;
  captureFailureReported = true;
  ReportDiagnostic("capture from " + SourceLabel() + " stopped: " + reason);
}

void AudioMonitorState::NoteCaptureRunning() {
  if (!captureFailureReported) return;
  captureFailureReported = false;
  ReportDiagnostic("capturing again from " + SourceLabel());
}

void AudioMonitorState::ReportGrantedBuffer() {
  if (!DebugDiagnosticsWanted()) return;
  const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
  const char* device = pa_stream_get_device_name(stream);
  if (attr == nullptr) return;
  ReportDebugDiagnostic("record stream from " + std::string(device != nullptr ? device : "?") +
                        ": the server granted fragsize " + std::to_string(attr->fragsize) +
                        " bytes, maxlength " + std::to_string(attr->maxlength) + " bytes");
}

std::string AudioMonitorState::SourceLabel() const {
  return namedSource ? sourceName : std::string(kDefaultSourceLabel);
}

// Takes every buffered chunk: `readable` bytes, as the read callback counts them. Stopping
// there, rather than peeking until nothing is left or asking for the size, saves calls: each
// libpulse call makes a system call of its own.
void AudioMonitorState::OnReadable(size_t readable) {
  while (readable > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) break;
    if (bytes == 0) break;  // nothing buffered after all (and nothing to drop)
    CopyIntoRing(data, bytes);
    if (pa_stream_drop(stream) < 0) break;
    readable -= std::min(bytes, readable);
  }
  if (ticksDriven) RunTick(true);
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
      static_cast<int64_t>(bytes) * kMillisecondsPerSecond / kBytesPerSecond;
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

void AudioMonitorState::AddDevice(const char* identifier, const char* description) {
  identifiers.push_back(CopyText(identifier));
  names.push_back(CopyText(description));
}

CAudioMonitor::CAudioMonitor() : state_(new AudioMonitorState()) {
  if (!state_->StartMainloop()) return;  // no devices: every Open fails
  pa_threaded_mainloop_lock(state_->mainloop);
  const bool ready = state_->ConnectContext() && state_->WaitForContext();
  // Without an answer in time the fragment stays PulseAudio's until it comes.
  if (ready) state_->WaitUntil([this] { return state_->serverInfoDone; });
  if (ready) {
    state_->AddDevice(nullptr, kDefaultDeviceLabel);
    if (state_->ListSources()) {
      for (const SourceEntry& source : state_->sources) {
        state_->AddDevice(source.name.c_str(), source.description.c_str());
      }
    }
    state_->sources.clear();
  } else {
    // Refused or failed: already told by the context's callback; still connecting: too slow.
    if (state_->context != nullptr &&
        PA_CONTEXT_IS_GOOD(pa_context_get_state(state_->context))) {
      state_->NoteServerFailure(pa_strerror(PA_ERR_TIMEOUT));
    }
    state_->DropContext();
    state_->ScheduleRetry();  // to tell the owner when the server is there
  }
  pa_threaded_mainloop_unlock(state_->mainloop);
}

CAudioMonitor::~CAudioMonitor() {
  Close();
  state_->StopMainloop();
  delete state_;
}

bool CAudioMonitor::Open(uint32_t index) {
  if (state_->names.empty()) return false;
  Close();
  if (index >= GetDeviceCount()) index = 0;
  state_->currentDevice = index;
  if (state_->mainloop == nullptr) return false;
  pa_threaded_mainloop_lock(state_->mainloop);
  bool started = false;
  if (state_->context != nullptr && pa_context_get_state(state_->context) == PA_CONTEXT_READY) {
    const char* identifier = state_->identifiers[index].get();
    state_->namedSource = (identifier != nullptr);
    state_->sourceName = identifier != nullptr ? identifier : "";
    state_->captureWanted = true;
    if (state_->CreateStream()) {
      started = state_->WaitForStream();
      if (started) {
        state_->lastError.store("");
      } else if (state_->stream != nullptr &&
                 PA_STREAM_IS_GOOD(pa_stream_get_state(state_->stream))) {
        state_->lastError.store(pa_strerror(PA_ERR_TIMEOUT));
      }
    } else {
      state_->ScheduleRetry();
    }
  }
  pa_threaded_mainloop_unlock(state_->mainloop);
  return started;
}

// A lost connection goes on being retried; only the capture stops.
void CAudioMonitor::Close() {
  if (state_->mainloop == nullptr) return;
  pa_threaded_mainloop_lock(state_->mainloop);
  state_->captureWanted = false;
  state_->captureFailureReported = false;
  state_->DropStream();
  pa_threaded_mainloop_unlock(state_->mainloop);
}

uint32_t CAudioMonitor::GetDeviceCount() const {
  return static_cast<uint32_t>(state_->identifiers.size());
}

const char* CAudioMonitor::GetDeviceName(uint32_t index) const {
  if (index >= state_->names.size()) return nullptr;
  return state_->names[index].get();
}

uint32_t CAudioMonitor::GetCurrentDevice() const { return state_->currentDevice; }

void CAudioMonitor::MeasureLevel(float* level) { MeasureRingLevel(state_, level); }

const char* CAudioMonitor::GetLastErrorText() const { return state_->lastError.load(); }

void CAudioMonitor::SetServerReturnedHandler(void (*handler)(void* context), void* context) {
  AudioMonitorState& s = *state_;
  if (s.mainloop == nullptr) return;  // no connection is ever tried
  pa_threaded_mainloop_lock(s.mainloop);
  s.serverReturnedHandler = handler;
  s.serverReturnedContext = context;
  if (handler != nullptr && s.serverReturnUnseen) {
    s.serverReturnUnseen = false;
    handler(context);
  }
  pa_threaded_mainloop_unlock(s.mainloop);
}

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

void AudioMonitorTestAccess::AddDevice(CAudioMonitor& monitor, const char* identifier,
                                       const char* description) {
  monitor.state_->AddDevice(identifier, description);
}

uint32_t AudioMonitorTestAccess::StreamsCreated(const CAudioMonitor& monitor) {
  return monitor.state_->streamsCreated.load();
}

uint32_t AudioMonitorTestAccess::ConnectionsTried(const CAudioMonitor& monitor) {
  return monitor.state_->connectionsTried.load();
}
