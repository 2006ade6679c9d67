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
  SetMeteringPorts(ports);
}

Monitoring::Monitoring(MeterSettings& settings, MonitoringWindow& window)
    : settings_(settings), window_(window) {}

Monitoring::~Monitoring() { Stop(); }

void Monitoring::Start() {
  Stop();
  monitor_ = std::make_unique<CAudioMonitor>();
  monitor_->SetServerReturnedHandler(PostServerReturned, &window_);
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
