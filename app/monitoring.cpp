// SPDX-License-Identifier: MIT
#include "app/monitoring.h"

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
  if (g_meteredMonitor == nullptr) {
    *level = kLevelFloorDb;
    return;
  }
  g_meteredMonitor->MeasureLevel(level);
}

void ShowMeterFrame(uint32_t frame) { ShowNeedleFrame(frame, PresentMeter); }

bool StartMonitorTicks() {
  return g_meteredMonitor != nullptr && g_meteredMonitor->StartDrivingTicks();
}

void StopMonitorTicks() {
  if (g_meteredMonitor != nullptr) g_meteredMonitor->StopDrivingTicks();
}

void WakeMonitorTicks() {
  if (g_meteredMonitor != nullptr) g_meteredMonitor->WakeDrivenTicks();
}

void PostServerReturned(void* window) {
  static_cast<MonitoringWindow*>(window)->PostServerReturned();
}

}  // namespace

void ConnectMeteringPorts(const MeterSettings& settings, int64_t counterFrequency) {
  MeteringPorts ports{};
  ports.measureLevel = MeasureMeteredMonitor;
  ports.currentFrame = CurrentNeedleFrame;
  ports.showFrame = ShowMeterFrame;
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
  const std::string chosen = ChosenDeviceName();  // before the old list goes
  Stop();
  monitor_ = std::make_unique<CAudioMonitor>();
  monitor_->SetServerReturnedHandler(PostServerReturned, &window_);
  FollowChosenDevice(chosen);
  g_meteredMonitor = monitor_.get();
  const bool opened = monitor_->Open(settings_.device);
  StartMeterThread();
  if (!opened) window_.ShowCaptureWarning(monitor_->GetLastErrorText());
  window_.SetTitle(FormatWindowTitle(monitor_->GetDeviceName(monitor_->GetCurrentDevice())));
  window_.MarkWindowMenuDevice(monitor_->GetDeviceCount(), monitor_->GetCurrentDevice());
}

void Monitoring::Stop() {
  StopMeterThread();
  g_meteredMonitor = nullptr;
  monitor_.reset();
}

std::string Monitoring::ChosenDeviceName() const {
  if (choice_ != DeviceChoice::kByName || monitor_ == nullptr) return {};
  const char* name = monitor_->GetDeviceName(settings_.device);  // nullptr beyond the list
  return name != nullptr ? name : "";
}

void Monitoring::FollowChosenDevice(const std::string& chosen) {
  if (chosen.empty()) return;
  const char* now = monitor_->GetDeviceName(settings_.device);
  if (now != nullptr && chosen == now) return;
  for (uint32_t i = 0; i < monitor_->GetDeviceCount(); ++i) {
    const char* name = monitor_->GetDeviceName(i);
    if (name != nullptr && chosen == name) {
      settings_.device = i;
      return;
    }
  }
  // Gone from the list: the position is opened, as a stored device is.
}

void Monitoring::HandleServerReturned() {
  if (monitor_ != nullptr && monitor_->GetDeviceCount() == 0) Start();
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
