// SPDX-License-Identifier: MIT
// The PulseAudio monitor's device list: the server's default source, then its sources in
// index order.
#include <algorithm>
#include <cstring>

#include "capture/audio_monitor_state_pulse.h"

namespace {

constexpr char kDefaultDeviceLabel[] = "Default capture device";

std::unique_ptr<char[]> CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t bytes = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[bytes]);
  std::memcpy(copy.get(), text, bytes);
  return copy;
}

}  // namespace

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

void AudioMonitorState::ListDevices() {
  AddDevice(nullptr, kDefaultDeviceLabel);
  if (ListSources()) {
    for (const SourceEntry& source : sources) {
      AddDevice(source.name.c_str(), source.description.c_str());
    }
  }
  sources.clear();
}

void AudioMonitorState::AddDevice(const char* identifier, const char* description) {
  identifiers.push_back(CopyText(identifier));
  names.push_back(CopyText(description));
}

uint32_t CAudioMonitor::GetDeviceCount() const {
  return static_cast<uint32_t>(state_->identifiers.size());
}

const char* CAudioMonitor::GetDeviceName(uint32_t index) const {
  if (index >= state_->names.size()) return nullptr;
  return state_->names[index].get();
}

uint32_t CAudioMonitor::GetCurrentDevice() const { return state_->currentDevice; }
