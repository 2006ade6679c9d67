#include "capture/audio_monitor_pulse.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "core/level.h"

namespace {

constexpr char kDefaultDeviceLabel[] = "Default capture device";
constexpr char kClientName[] = "Swingarm";
constexpr char kStreamName[] = "Level meter";
constexpr uint32_t kSampleRateHz = 44100;
constexpr uint32_t kBytesPerSecond = kSampleRateHz * 2;
// Ask for reads every 10 ms. Without PA_STREAM_ADJUST_LATENCY the server keeps this fragment
// size instead of replacing it with a latency of its own choosing.
constexpr uint32_t kFragmentBytes = kLevelWindowBytes;
// Longest the UI thread waits for one answer of the server (connect, source list, stream).
constexpr pa_usec_t kServerReplyTimeoutUs = 1500 * PA_USEC_PER_MSEC;
// After a lost server or source, how often a new connection or stream is tried.
constexpr pa_usec_t kRetryIntervalUs = 1000 * PA_USEC_PER_MSEC;
// Data older than this (plus twice the last chunk's duration) counts as not delivered: a hung
// server or a stalled source lets the needle fall instead of freezing it.
constexpr int64_t kStaleAfterNs = 500 * 1000 * 1000;
constexpr int64_t kNanosecondsPerSecond = 1000 * 1000 * 1000;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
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

struct SourceEntry {
  uint32_t index;
  std::string name;
  std::string description;
};

}  // namespace

// Everything libpulse touches. The mainloop thread runs every callback with the mainloop lock
// held; the UI thread takes the same lock around its calls. The ring has a lock of its own,
// shared only by the read callback and the metering thread, and held for microseconds.
struct PulseCapture final : public CaptureRingPort {
  pa_threaded_mainloop* mainloop = nullptr;
  pa_mainloop_api* api = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  pa_time_event* retryTimer = nullptr;

  // What Open asked for; kept while a capture is wanted so it can be re-created.
  bool captureWanted = false;
  bool namedSource = false;  // false: the server's default source
  std::string sourceName;

  std::vector<SourceEntry> sources;  // filled by the source list callback
  bool sourceListDone = false;
  bool sourceListFailed = false;

  std::mutex ringMutex;
  uint8_t ring[kCaptureRingBytes] = {};
  std::atomic<uint32_t> writePosition{0};
  std::atomic<bool> streamReady{false};
  std::atomic<int64_t> lastChunkNs{0};   // 0: nothing received from this stream yet
  std::atomic<int64_t> staleLimitNs{kStaleAfterNs};

  // CaptureRingPort, for the metering thread.
  bool GetReadPosition(uint32_t* position) override;
  bool Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
            const void** span2, uint32_t* bytes2) override;
  void Unlock(const void* span1, uint32_t bytes1, const void* span2, uint32_t bytes2) override;

  // Called with the mainloop lock held.
  bool StartMainloop();
  void StopMainloop();
  bool ConnectContext();
  void DropContext();
  bool WaitForContext();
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
  void OnReadable();

  template <typename Done>
  bool WaitUntil(Done done);

  static void ContextStateCallback(pa_context*, void* self) {
    static_cast<PulseCapture*>(self)->OnContextState();
  }
  static void StreamStateCallback(pa_stream*, void* self) {
    static_cast<PulseCapture*>(self)->OnStreamState();
  }
  static void StreamReadCallback(pa_stream*, size_t, void* self) {
    static_cast<PulseCapture*>(self)->OnReadable();
  }
  static void RetryCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    static_cast<PulseCapture*>(self)->Retry();
  }
  static void SourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* self);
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
bool PulseCapture::WaitUntil(Done done) {
  WaitTimeout timeout{mainloop, false};
  const struct timeval deadline = TimeFromNow(kServerReplyTimeoutUs);
  pa_time_event* timer = api->time_new(api, &deadline, OnWaitTimeout, &timeout);
  if (timer == nullptr) return done();  // without a timer, never wait unbounded
  while (!done() && !timeout.expired) pa_threaded_mainloop_wait(mainloop);
  api->time_free(timer);
  return done();
}

bool PulseCapture::StartMainloop() {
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
  pa_threaded_mainloop_unlock(mainloop);
  return true;
}

void PulseCapture::StopMainloop() {
  if (mainloop == nullptr) return;
  pa_threaded_mainloop_lock(mainloop);
  DropStream();
  DropContext();
  if (retryTimer != nullptr) api->time_free(retryTimer);
  retryTimer = nullptr;
  pa_threaded_mainloop_unlock(mainloop);
  pa_threaded_mainloop_stop(mainloop);
  pa_threaded_mainloop_free(mainloop);
  mainloop = nullptr;
}

bool PulseCapture::ConnectContext() {
  context = pa_context_new(api, kClientName);
  if (context == nullptr) return false;
  pa_context_set_state_callback(context, ContextStateCallback, this);
  // No autospawn: a desktop's server is started by the session; the meter never starts one.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    DropContext();
    return false;
  }
  return true;
}

void PulseCapture::DropContext() {
  if (context == nullptr) return;
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  context = nullptr;
}

bool PulseCapture::WaitForContext() {
  return WaitUntil([this] {
           const pa_context_state_t state = pa_context_get_state(context);
           return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
         }) &&
         pa_context_get_state(context) == PA_CONTEXT_READY;
}

void PulseCapture::SourceInfoCallback(pa_context*, const pa_source_info* info, int eol,
                                      void* self) {
  PulseCapture* capture = static_cast<PulseCapture*>(self);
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

bool PulseCapture::ListSources() {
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

bool PulseCapture::CreateStream() {
  static const pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kSampleRateHz, 1};
  stream = pa_stream_new(context, kStreamName, &kSpec, nullptr);
  if (stream == nullptr) return false;
  pa_stream_set_state_callback(stream, StreamStateCallback, this);
  pa_stream_set_read_callback(stream, StreamReadCallback, this);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = kFragmentBytes;
  // A named source must not be swapped for another when it goes away: the stream fails and is
  // retried on the same name. The default source follows the server's default.
  const pa_stream_flags_t flags = namedSource ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS;
  ResetRing();
  if (pa_stream_connect_record(stream, namedSource ? sourceName.c_str() : nullptr, &attr,
                               flags) < 0) {
    DropStream();
    return false;
  }
  return true;
}

void PulseCapture::DropStream() {
  streamReady.store(false);
  if (stream == nullptr) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);  // fails only when it is not connected; nothing to undo then
  pa_stream_unref(stream);
  stream = nullptr;
}

bool PulseCapture::WaitForStream() {
  return WaitUntil([this] {
    if (stream == nullptr) return true;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  }) && stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY;
}

void PulseCapture::ScheduleRetry() {
  if (retryTimer == nullptr) return;
  const struct timeval when = TimeFromNow(kRetryIntervalUs);
  api->time_restart(retryTimer, &when);
}

// On the mainloop thread: bring back whatever a wanted capture lost.
void PulseCapture::Retry() {
  if (!captureWanted) return;
  if (context == nullptr || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    DropStream();
    DropContext();
    if (!ConnectContext()) ScheduleRetry();
    return;  // OnContextState creates the stream once the context is ready
  }
  if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
  if (stream != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
  DropStream();
  if (!CreateStream()) ScheduleRetry();
}

void PulseCapture::OnContextState() {
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY) {
    if (captureWanted && stream == nullptr && !CreateStream()) ScheduleRetry();
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    streamReady.store(false);
    ScheduleRetry();
  }
  pa_threaded_mainloop_signal(mainloop, 0);
}

void PulseCapture::OnStreamState() {
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) {
    streamReady.store(true);
  } else if (!PA_STREAM_IS_GOOD(state)) {
    streamReady.store(false);
    ScheduleRetry();
  }
  pa_threaded_mainloop_signal(mainloop, 0);
}

// Takes every buffered chunk. Peeking until nothing is left, rather than asking for the
// readable size first, saves calls: each libpulse call makes a system call of its own.
void PulseCapture::OnReadable() {
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) return;
    if (bytes == 0) return;  // nothing buffered (and nothing to drop)
    CopyIntoRing(data, bytes);
    if (pa_stream_drop(stream) < 0) return;
  }
}

// Appends one chunk to the ring (a hole in the stream, data == nullptr, as silence) and then
// publishes the new end of the captured data.
void PulseCapture::CopyIntoRing(const void* data, size_t bytes) {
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
  const int64_t chunkNs = static_cast<int64_t>(bytes) * kNanosecondsPerSecond / kBytesPerSecond;
  staleLimitNs.store(kStaleAfterNs + 2 * chunkNs);
  lastChunkNs.store(NowNs());
}

void PulseCapture::ResetRing() {
  std::lock_guard<std::mutex> lock(ringMutex);
  std::memset(ring, 0, sizeof ring);
  writePosition.store(0);
  lastChunkNs.store(0);
}

bool PulseCapture::GetReadPosition(uint32_t* position) {
  if (!streamReady.load()) return false;
  const int64_t last = lastChunkNs.load();
  if (last == 0 || NowNs() - last > staleLimitNs.load()) return false;
  *position = writePosition.load(std::memory_order_acquire);
  return true;
}

bool PulseCapture::Lock(uint32_t offset, uint32_t bytes, const void** span1, uint32_t* bytes1,
                        const void** span2, uint32_t* bytes2) {
  if (offset >= kCaptureRingBytes || bytes > kCaptureRingBytes) return false;
  ringMutex.lock();  // released by Unlock
  *span1 = ring + offset;
  *bytes1 = std::min(bytes, kCaptureRingBytes - offset);
  *span2 = (*bytes1 < bytes) ? ring : nullptr;
  *bytes2 = bytes - *bytes1;
  return true;
}

void PulseCapture::Unlock(const void*, uint32_t, const void*, uint32_t) { ringMutex.unlock(); }

CAudioMonitor::CAudioMonitor() {
  pulse_ = new PulseCapture();
  if (!pulse_->StartMainloop()) return;  // no devices: every Open fails
  pa_threaded_mainloop_lock(pulse_->mainloop);
  const bool ready = pulse_->ConnectContext() && pulse_->WaitForContext();
  if (ready) {
    AddDevice(nullptr, kDefaultDeviceLabel);
    if (pulse_->ListSources()) {
      for (const SourceEntry& source : pulse_->sources) {
        AddDevice(source.name.c_str(), source.description.c_str());
      }
    }
    pulse_->sources.clear();
  } else {
    pulse_->DropContext();
  }
  pa_threaded_mainloop_unlock(pulse_->mainloop);
}

CAudioMonitor::~CAudioMonitor() {
  Close();
  pulse_->StopMainloop();
  delete pulse_;
}

bool CAudioMonitor::Open(uint32_t index) {
  if (names_.empty()) return false;
  Close();
  if (index >= GetDeviceCount()) index = 0;
  currentDevice_ = index;
  if (pulse_->mainloop == nullptr) return false;
  pa_threaded_mainloop_lock(pulse_->mainloop);
  bool started = false;
  if (pulse_->context != nullptr && pa_context_get_state(pulse_->context) == PA_CONTEXT_READY) {
    const char* identifier = identifiers_[index].get();
    pulse_->namedSource = (identifier != nullptr);
    pulse_->sourceName = identifier != nullptr ? identifier : "";
    pulse_->captureWanted = true;
    if (pulse_->CreateStream()) {
      started = pulse_->WaitForStream();
    } else {
      pulse_->ScheduleRetry();
    }
  }
  pa_threaded_mainloop_unlock(pulse_->mainloop);
  return started;
}

void CAudioMonitor::Close() {
  if (pulse_->mainloop == nullptr) return;
  pa_threaded_mainloop_lock(pulse_->mainloop);
  pulse_->captureWanted = false;
  if (pulse_->retryTimer != nullptr) pulse_->api->time_restart(pulse_->retryTimer, nullptr);
  pulse_->DropStream();
  pa_threaded_mainloop_unlock(pulse_->mainloop);
}

uint32_t CAudioMonitor::GetDeviceCount() const { return static_cast<uint32_t>(identifiers_.size()); }

const char* CAudioMonitor::GetDeviceName(uint32_t index) const {
  if (index >= names_.size()) return nullptr;
  return names_[index].get();
}

uint32_t CAudioMonitor::GetCurrentDevice() const { return currentDevice_; }

void CAudioMonitor::MeasureLevel(float* level) { MeasureRingLevel(pulse_, level); }

void CAudioMonitor::AddDevice(const char* identifier, const char* description) {
  identifiers_.push_back(CopyText(identifier));
  names_.push_back(CopyText(description));
}
