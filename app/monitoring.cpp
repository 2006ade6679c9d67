// SPDX-License-Identifier: MIT
#include "app/monitoring.h"

#include "app/device_lookup.h"
#include "capture/audio_monitor.h"
#include "core/level.h"
#include "core/metering.h"
#include "display/composer.h"
#include "display/presenter.h"

namespace {

// The monitor the metering thread measures. Changed only while no metering thread exists, so
// the thread's start and join order every access.
CAudioMonitor* g_meteredMonitor = nullptr;

void MeasureMeteredMonitor(float* level) {
  // The global is null between Stop and the next Start, so this still has to give the caller a
  // defined level.
  if (g_meteredMonitor == nullptr) {
    *level = kLevelFloorDb;
    return;
  }
  g_meteredMonitor->MeasureLevel(level);
}

void ShowMeterFrame(uint32_t frame) { ShowNeedleFrame(frame, PresentMeter); }

// False without a monitor as well as when the monitor cannot drive the ticks; the caller gets the
// same answer for both.
bool StartMonitorTicks() {
  return g_meteredMonitor != nullptr && g_meteredMonitor->StartDrivingTicks();
}

void StopMonitorTicks() {
  if (g_meteredMonitor != nullptr) g_meteredMonitor->StopDrivingTicks();
}

void WakeMonitorTicks() {
  if (g_meteredMonitor != nullptr) g_meteredMonitor->WakeDrivenTicks();
}

// `window` must have started as a MonitoringWindow*, as &window_ does in Start. MeterWidget has
// several bases, so a pointer to the widget itself could be cast back to the wrong address.
void PostServerReturned(void* window) {
  static_cast<MonitoringWindow*>(window)->PostServerReturned();
}

void PostDevicesChanged(void* window) {
  static_cast<MonitoringWindow*>(window)->PostDevicesChanged();
}

}  // namespace

void ConnectMeteringPorts(const MeterSettings& settings, int64_t counterFrequency) {
  MeteringPorts ports{};
  ports.measureLevel = MeasureMeteredMonitor;
  ports.currentFrame = CurrentNeedleFrame;
  ports.showFrame = ShowMeterFrame;
  // Handed over by address, so `settings` must outlive the metering that reads it.
  ports.dbscale = &settings.dbscale;
  ports.counterFrequency = counterFrequency;
  ports.startDrivenTicks = StartMonitorTicks;
  ports.stopDrivenTicks = StopMonitorTicks;
  ports.wakeDrivenTicks = WakeMonitorTicks;
  SetMeteringPorts(ports);
}

Monitoring::Monitoring(MeterSettings& settings, MonitoringWindow& window, DeviceChoice choice)
    : settings_(settings), window_(window), choice_(choice) {}

Monitoring::~Monitoring() { Stop(); }

void Monitoring::Start() {
  // Ends the old thread and monitor first: g_meteredMonitor may change below only while no
  // metering thread runs.
  Stop();
  monitor_ = std::make_unique<CAudioMonitor>();
  monitor_->SetServerReturnedHandler(PostServerReturned, &window_);
  if (choice_ == DeviceChoice::kByName) {
    monitor_->SetDevicesChangedHandler(PostDevicesChanged, &window_);
    // Found where it stands now: the stored number follows it. Absent: the number serves and
    // the name is kept, so that the device is metered again once it is back.
    settings_.device = FindDeviceToOpen(DeviceIdentifiers(), settings_.deviceName,
                                        settings_.device);
  }
  // Set before StartMeterThread, because the port functions reach the monitor only through this
  // pointer.
  g_meteredMonitor = monitor_.get();
  const bool opened = monitor_->Open(settings_.device);
  // Started even when Open failed, and before the modal warning, so that the meter runs while the
  // box is open.
  StartMeterThread();
  if (!opened) window_.ShowCaptureWarning(monitor_->GetLastErrorText());
  window_.SetTitle(FormatWindowTitle(monitor_->GetDeviceName(monitor_->GetCurrentDevice())));
  window_.MarkWindowMenuDevice(monitor_->GetDeviceCount(), monitor_->GetCurrentDevice());
}

// The chosen number is a position in the present monitor's list, so its name is taken before Start
// destroys that monitor. Otherwise a choice of 2 while the old name stands at 0 would be looked up
// by that name and turned back into 0.
void Monitoring::StartChosen() {
  if (choice_ == DeviceChoice::kByName && monitor_ != nullptr &&
      settings_.device < monitor_->GetDeviceCount()) {
    const char* identifier = monitor_->GetDeviceIdentifier(settings_.device);
    settings_.deviceName = identifier != nullptr ? identifier : "";  // "": the default device
  }
  Start();
}

void Monitoring::Stop() {
  // The thread must have ended before the pointer is cleared and the monitor destroyed, or it
  // could measure a freed object.
  StopMeterThread();
  g_meteredMonitor = nullptr;
  monitor_.reset();
}

// Needs a monitor. A null identifier is kept in its place, so that an index here stays the
// device's number.
std::vector<const char*> Monitoring::DeviceIdentifiers() const {
  std::vector<const char*> identifiers;
  for (uint32_t i = 0; i < monitor_->GetDeviceCount(); ++i) {
    identifiers.push_back(monitor_->GetDeviceIdentifier(i));
  }
  return identifiers;
}

bool Monitoring::NamedDeviceWaits() const {
  if (settings_.deviceName.empty()) return false;
  const char* open = monitor_->GetDeviceIdentifier(monitor_->GetCurrentDevice());
  if (open != nullptr && settings_.deviceName == open) return false;
  // The count is one past the last position, so it can stand for "absent": with 3 devices a match
  // gives 0 to 2, and 3 means no match.
  const uint32_t notFound = monitor_->GetDeviceCount();
  return FindDeviceToOpen(DeviceIdentifiers(), settings_.deviceName, notFound) != notFound;
}

void Monitoring::HandleServerReturned() {
  // The call was posted, so the monitor may have gone by the time it runs.
  if (monitor_ != nullptr && monitor_->GetDeviceCount() == 0) Start();
}

void Monitoring::HandleDevicesChanged() {
  // The list is updated first, since NamedDeviceWaits searches the monitor's current one.
  if (monitor_ == nullptr || !monitor_->UpdateDevices()) return;
  if (choice_ == DeviceChoice::kByName && NamedDeviceWaits()) Start();
}

bool Monitoring::HasMonitor() const { return monitor_ != nullptr; }

uint32_t Monitoring::DeviceCount() const {
  return monitor_ != nullptr ? monitor_->GetDeviceCount() : 0;
}

uint32_t Monitoring::CurrentDevice() const {
  return monitor_ != nullptr ? monitor_->GetCurrentDevice() : 0;
}

MenuDevices Monitoring::Devices() const {
  MenuDevices devices;
  devices.hasMonitor = (monitor_ != nullptr);
  if (monitor_ == nullptr) return devices;
  for (uint32_t i = 0; i < monitor_->GetDeviceCount(); ++i) {
    devices.names.push_back(monitor_->GetDeviceName(i));
  }
  devices.current = monitor_->GetCurrentDevice();
  return devices;
}
