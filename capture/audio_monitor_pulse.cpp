// SPDX-License-Identifier: MIT
// CAudioMonitor on PulseAudio: its life and its capture; each job it needs is done in a file of
// its own (audio_monitor_state_pulse.h names them).
#include "capture/audio_monitor.h"

#include "capture/audio_monitor_seam_pulse.h"
#include "capture/audio_monitor_state_pulse.h"

CAudioMonitor::CAudioMonitor() : state_(new AudioMonitorState()) {
  if (!state_->StartMainloop()) return;  // no devices: every Open fails
  pa_threaded_mainloop_lock(state_->mainloop);
  const bool ready = state_->ConnectContext() && state_->WaitForContext();
  // Without an answer in time the fragment stays PulseAudio's until it comes.
  if (ready) state_->WaitUntil([this] { return state_->serverInfoDone; });
  if (ready) {
    state_->ListDevices();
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

const char* CAudioMonitor::GetLastErrorText() const { return state_->lastError.load(); }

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
