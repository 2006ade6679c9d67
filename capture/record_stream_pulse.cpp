// SPDX-License-Identifier: MIT
// The PulseAudio monitor's record stream: what it asks of the server, its states, and the
// fragments it delivers into the ring.
#include <algorithm>
#include <string>

#include "capture/audio_monitor_state_pulse.h"
#include "core/diagnostics.h"

namespace {

constexpr char kStreamName[] = "Level meter";
constexpr char kDefaultSourceLabel[] = "the default source";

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

// The stream's properties. PipeWire mixes a source of more channels down to the meter's one
// keeping their power, so that a stereo sink playing the same tone in both channels reads 3 dB
// above a mono one; normalised, its mix is the channels' mean, as PulseAudio's is. PulseAudio
// ignores the property.
pa_proplist* NewStreamProperties() {
  pa_proplist* properties = pa_proplist_new();
  if (properties != nullptr && pa_proplist_sets(properties, "channelmix.normalize", "true") < 0) {
    ReportDebugDiagnostic("record stream: the channel mix property was refused");
  }
  return properties;
}

}  // namespace

bool AudioMonitorState::CreateStream() {
  static const pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kPulseSampleRateHz, 1};
  pa_proplist* properties = NewStreamProperties();
  stream = pa_stream_new_with_proplist(context, kStreamName, &kSpec, nullptr, properties);
  if (properties != nullptr) pa_proplist_free(properties);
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
  attr.fragsize = fragmentBytes;
  streamsCreated.fetch_add(1);
  // The fragment alone only cuts what the source delivers into pieces: PulseAudio asks the
  // source for the fragment's latency only with PA_STREAM_ADJUST_LATENCY. Without it a monitor
  // runs at the latency its sink's players ask for (two seconds for paplay) and delivers in
  // bursts that long. With it the source, and through a monitor its sink, delivers every
  // fragment; a source that cannot go as low (a fixed latency) is granted its own as the
  // fragment. PipeWire takes the fragment as the stream's latency either way.
  // A named source must not be swapped for another when it goes away: the stream fails and is
  // retried on the same name. The default source follows the server's default.
  const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | (namedSource ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS));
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

void AudioMonitorState::StreamStateCallback(pa_stream*, void* self) {
  static_cast<AudioMonitorState*>(self)->OnStreamState();
}

void AudioMonitorState::StreamReadCallback(pa_stream*, size_t readable, void* self) {
  static_cast<AudioMonitorState*>(self)->OnReadable(readable);
}

void AudioMonitorState::StreamOverflowCallback(pa_stream*, void*) {
  ReportDebugDiagnostic("record stream overflow: the meter did not read in time");
}

void AudioMonitorState::StreamMovedCallback(pa_stream* stream, void*) {
  const char* device = pa_stream_get_device_name(stream);
  ReportDebugDiagnostic(std::string("record stream moved to ") +
                        (device != nullptr ? device : "an unnamed source"));
}

void AudioMonitorState::StreamSuspendedCallback(pa_stream* stream, void*) {
  ReportDebugDiagnostic(pa_stream_is_suspended(stream) == 1 ? "record source suspended"
                                                              : "record source resumed");
}
