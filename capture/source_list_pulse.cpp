// SPDX-License-Identifier: MIT
// The PulseAudio monitor's device list: the server's default source, then its sources in
// index order; kept up to date from the server's source events.
#include <algorithm>
#include <cstring>
#include <string>

#include "capture/audio_monitor_state_pulse.h"
#include "core/diagnostics.h"

namespace {

constexpr char kDefaultDeviceLabel[] = "Default capture device";

// The copy is a heap array of its own, so the pointers that GetDeviceName and GetDeviceIdentifier
// hand out survive growth of the vectors. Null stays null, as the default device's identifier
// needs.
std::unique_ptr<char[]> CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t bytes = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[bytes]);
  std::memcpy(copy.get(), text, bytes);
  return copy;
}

// A null name or description becomes empty text, since a std::string must not be built from a null
// pointer.
SourceEntry EntryOf(const pa_source_info& info) {
  return {info.index, info.name != nullptr ? info.name : "",
          info.description != nullptr ? info.description : ""};
}

// The server's own order: by source index.
void SortByIndex(std::vector<SourceEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const SourceEntry& a, const SourceEntry& b) { return a.index < b.index; });
}

}  // namespace

// Called once per source with eol 0, then a last time without one: eol is positive at the list's
// end and negative on failure. The signal wakes the wait in ListSources.
void AudioMonitorState::SourceInfoCallback(pa_context*, const pa_source_info* info, int eol,
                                           void* self) {
  AudioMonitorState* capture = static_cast<AudioMonitorState*>(self);
  if (eol != 0) {
    capture->sourceListDone = true;
    capture->sourceListFailed = (eol < 0);
    pa_threaded_mainloop_signal(capture->mainloop, 0);
    return;
  }
  if (info != nullptr) capture->sources.push_back(EntryOf(*info));
}

bool AudioMonitorState::ListSources() {
  sources.clear();
  sourceListDone = false;
  sourceListFailed = false;
  pa_operation* operation = pa_context_get_source_info_list(context, SourceInfoCallback, this);
  if (operation == nullptr) return false;
  const bool done = WaitUntil([this] { return sourceListDone; });
  // Cancelled, the operation can no longer call back and append to sources after this method has
  // given up.
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!done || sourceListFailed) return false;
  SortByIndex(sources);
  return true;
}

void AudioMonitorState::ListDevices() {
  // A listing that failed midway may have left some entries behind.
  if (!ListSources()) sources.clear();  // the default device alone
  ReplaceDevices(sources);
  sources.clear();
}

void AudioMonitorState::AddDevice(const char* identifier, const char* description) {
  identifiers.push_back(CopyText(identifier));
  names.push_back(CopyText(description));
}

// Slot 0 is the default source with a null identifier, so entries[i] lands in slot i + 1. Clearing
// frees the old strings and with them each pointer handed out earlier.
void AudioMonitorState::ReplaceDevices(const std::vector<SourceEntry>& entries) {
  identifiers.clear();
  names.clear();
  AddDevice(nullptr, kDefaultDeviceLabel);
  for (const SourceEntry& source : entries) {
    AddDevice(source.name.c_str(), source.description.c_str());
  }
  if (!namedSource) return;  // the default source is always the first
  // With two sources there are three slots, 0 to 2, so a missing named source gives 3, for which
  // the getters return null.
  currentDevice = static_cast<uint32_t>(identifiers.size());  // gone: beyond the list
  // Starts at 1 because slot 0's identifier is null and cannot be compared with a string.
  for (uint32_t i = 1; i < identifiers.size(); ++i) {
    if (sourceName == identifiers[i].get()) currentDevice = i;
  }
}

// Compares position by position, which works because both lists were sorted by index. The index
// itself is not compared: a source that returns under a new index but in the same place, with the
// same texts, is no change.
bool AudioMonitorState::ListsSources(const std::vector<SourceEntry>& entries) const {
  if (entries.size() + 1 != identifiers.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name != identifiers[i + 1].get() ||
        entries[i].description != names[i + 1].get()) {
      return false;
    }
  }
  return true;
}

// Sources come, go and change (a description, a port) while the monitor lives.
void AudioMonitorState::WatchSources() {
  pa_context_set_subscribe_callback(context, SourceEventCallback, this);
  pa_operation* operation =
      pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
  if (operation == nullptr) {
    ReportDiagnostic(std::string("cannot follow the audio server's sources: ") + ContextError());
    return;
  }
  pa_operation_unref(operation);
  // A connection made again after a loss: the sources may have changed meanwhile.
  if (!identifiers.empty()) Relist();
}

void AudioMonitorState::StopWatchingSources() {
  pa_context_set_subscribe_callback(context, nullptr, nullptr);
  // Cancelling keeps RelistCallback from running for a dropped context, and the null lets the next
  // connection start a listing of its own.
  if (relisting != nullptr) {
    pa_operation_cancel(relisting);
    pa_operation_unref(relisting);
    relisting = nullptr;
  }
  relistAgain = false;
}

// One relisting at a time; events that come meanwhile make one more when it ends.
void AudioMonitorState::Relist() {
  if (relisting != nullptr) {
    relistAgain = true;
    return;
  }
  // A listing that failed or was superseded leaves its entries here.
  relisted.clear();
  relisting = pa_context_get_source_info_list(context, RelistCallback, this);
  if (relisting == nullptr) {
    ReportDebugDiagnostic(std::string("cannot list the sources again: ") + ContextError());
  }
}

void AudioMonitorState::OnRelisted(bool failed) {
  pa_operation_unref(relisting);
  // Must be null before Relist is called below, which would otherwise only set relistAgain and
  // list nothing.
  relisting = nullptr;
  // An event arrived during this listing, so its result may already be old and is dropped unread.
  if (relistAgain) {
    relistAgain = false;
    Relist();
    return;
  }
  if (failed) return;  // the next event lists again
  SortByIndex(relisted);
  if (ListsSources(relisted)) {
    newSourcesReady = false;  // back to the list the UI thread has
    return;
  }
  newSources = relisted;
  newSourcesReady = true;
  devicesChanged.Give();
}

void AudioMonitorState::RelistCallback(pa_context*, const pa_source_info* info, int eol,
                                       void* self) {
  AudioMonitorState* capture = static_cast<AudioMonitorState*>(self);
  if (eol != 0) {
    capture->OnRelisted(eol < 0);
    return;
  }
  if (info != nullptr) capture->relisted.push_back(EntryOf(*info));
}

void AudioMonitorState::SourceEventCallback(pa_context*, pa_subscription_event_type_t event,
                                            uint32_t, void* self) {
  if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
  static_cast<AudioMonitorState*>(self)->Relist();
}

uint32_t CAudioMonitor::GetDeviceCount() const {
  return static_cast<uint32_t>(state_->identifiers.size());
}

const char* CAudioMonitor::GetDeviceName(uint32_t index) const {
  if (index >= state_->names.size()) return nullptr;
  return state_->names[index].get();
}

// Null means either the default device (index 0) or an index beyond the list.
const char* CAudioMonitor::GetDeviceIdentifier(uint32_t index) const {
  if (index >= state_->identifiers.size()) return nullptr;
  return state_->identifiers[index].get();
}

uint32_t CAudioMonitor::GetCurrentDevice() const { return state_->currentDevice; }

bool CAudioMonitor::UpdateDevices() {
  AudioMonitorState& s = *state_;
  if (s.mainloop == nullptr) return false;
  // The lock keeps the mainloop's callbacks out while newSources is read and cleared, as
  // OnRelisted writes it there.
  pa_threaded_mainloop_lock(s.mainloop);
  const bool changed = s.newSourcesReady;
  if (changed) s.ReplaceDevices(s.newSources);
  s.newSourcesReady = false;
  s.newSources.clear();
  pa_threaded_mainloop_unlock(s.mainloop);
  return changed;
}

void CAudioMonitor::SetDevicesChangedHandler(void (*handler)(void* context), void* context) {
  state_->SetOwnerHandler(state_->devicesChanged, handler, context);
}
