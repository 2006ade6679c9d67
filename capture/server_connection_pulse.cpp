// SPDX-License-Identifier: MIT
// The PulseAudio monitor's connection to the server: the mainloop it runs on, the context and
// the server's answers about itself, and the retries after a lost server or source.
#include <string>

#include "capture/audio_monitor_state_pulse.h"
#include "capture/record_fragment.h"
#include "core/diagnostics.h"

namespace {

constexpr char kClientName[] = "Swingarm";
// After a lost server or source, how often a new connection or stream is tried.
constexpr pa_usec_t kRetryIntervalUs = 1000 * PA_USEC_PER_MSEC;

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

}  // namespace

void OnMainloopWaitTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                           void* userdata) {
  MainloopWaitTimeout* timeout = static_cast<MainloopWaitTimeout*>(userdata);
  timeout->expired = true;
  pa_threaded_mainloop_signal(timeout->mainloop, 0);
}

struct timeval TimeFromNow(pa_usec_t delayUs) {
  struct timeval tv {};
  pa_gettimeofday(&tv);
  pa_timeval_add(&tv, delayUs);
  return tv;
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
  StopWatchingSources();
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
    WatchSources();
    AskServerInfo();  // the stream is made once the fragment size is known
  } else if (!PA_CONTEXT_IS_GOOD(state)) {
    SetStreamReady(false);
    NoteServerFailure(ContextError());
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
  serverReturned.Give();
}

void AudioMonitorState::ContextStateCallback(pa_context*, void* self) {
  static_cast<AudioMonitorState*>(self)->OnContextState();
}

void AudioMonitorState::ServerInfoCallback(pa_context*, const pa_server_info* info, void* self) {
  static_cast<AudioMonitorState*>(self)->OnServerInfo(info);
}

void AudioMonitorState::RetryCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                      void* self) {
  static_cast<AudioMonitorState*>(self)->Retry();
}

void AudioMonitorState::SetOwnerHandler(OwnerNotice& notice, void (*handler)(void* owner),
                                        void* owner) {
  if (mainloop == nullptr) return;  // no connection is ever tried: nothing will be told
  pa_threaded_mainloop_lock(mainloop);
  notice.SetHandler(handler, owner);
  pa_threaded_mainloop_unlock(mainloop);
}

void CAudioMonitor::SetServerReturnedHandler(void (*handler)(void* context), void* context) {
  state_->SetOwnerHandler(state_->serverReturned, handler, context);
}
