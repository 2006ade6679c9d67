// SPDX-License-Identifier: MIT
// Monitoring, the same in both shells: the one capture monitor, the metering thread that
// measures it, and what the window shows of them (its title, the warning when the device does
// not open, the device list of the menus). Each shell provides only the platform calls.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/menu_model.h"
#include "app/settings.h"

class CAudioMonitor;

// What monitoring needs of the window that shows the meter.
class MonitoringWindow {
 public:
  virtual ~MonitoringWindow() = default;
  // The modal warning that the capture device could not be opened; the meter runs meanwhile.
  // `reason` is the audio server's own word for the failure ("" when it gave none).
  virtual void ShowCaptureWarning(const char* reason) = 0;
  // The audio server is reachable again. Called on the capture library's thread: the window
  // only posts Monitoring::HandleServerReturned to its own thread, never blocks.
  virtual void PostServerReturned() = 0;
  // The audio server's device list changed. Called on the capture library's thread: the window
  // only posts Monitoring::HandleDevicesChanged to its own thread, never blocks.
  virtual void PostDevicesChanged() = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Moves the device mark of the window's own menu to `current` of `count` devices; nothing
  // where the shell has no menu that outlives one use.
  virtual void MarkWindowMenuDevice(uint32_t count, uint32_t current) = 0;
};

// Sets the metering core's ports: the level of the monitor being metered (silence while there
// is none), needle moves drawn by the composer and shown by this platform's presenter, the
// calibration step of `settings`, and the counter frequency read at start-up. Once, before the
// first metering thread starts.
void ConnectMeteringPorts(const MeterSettings& settings, int64_t counterFrequency);

// How the device to open is found in the list a new monitor makes. The Windows program opens
// the stored position; on Linux the sources come and go, so the device is kept by its name
// (MeterSettings::deviceName) and found wherever it stands now, the number serving only when
// the name is not in the list.
enum class DeviceChoice { kByPosition, kByName };

class Monitoring {
 public:
  Monitoring(MeterSettings& settings, MonitoringWindow& window,
             DeviceChoice choice = DeviceChoice::kByPosition);
  ~Monitoring();  // stops
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;

  // Stops metering, makes a new monitor listing the devices present now, opens the stored
  // device (with kByName: the named one wherever it stands now, else the stored number),
  // starts the metering thread, warns when the device did not open, retitles the window
  // ("Swingarm - <device>") and moves the window menu's device mark.
  void Start();
  // As Start, for the device at settings.device in the current list that the user has just
  // chosen from the menu: with kByName it is kept by its name from now on.
  void StartChosen();
  // Stops the metering thread, then destroys the monitor. Safe when neither exists.
  void Stop();
  // On the window's thread, after PostServerReturned: a monitor made while the server was away
  // lists no devices, so monitoring starts again with the devices present now. A monitor that
  // has devices resumes its capture by itself and is left alone.
  void HandleServerReturned();
  // On the window's thread, after PostDevicesChanged: the monitor takes the new list (the
  // menus show it from now on). With kByName, when the named device is back while another one
  // is metered in its place, monitoring starts again on it.
  void HandleDevicesChanged();

  bool HasMonitor() const;
  uint32_t DeviceCount() const;    // 0 without a monitor
  uint32_t CurrentDevice() const;  // 0 without a monitor
  // The devices as the menus show them.
  MenuDevices Devices() const;
  const CAudioMonitor* Monitor() const { return monitor_.get(); }

 private:
  // The identifiers of the current monitor's devices, in list order.
  std::vector<const char*> DeviceIdentifiers() const;
  // settings.deviceName is in the list, but another device is open.
  bool NamedDeviceWaits() const;

  MeterSettings& settings_;
  MonitoringWindow& window_;
  DeviceChoice choice_;
  std::unique_ptr<CAudioMonitor> monitor_;  // replaced only while no metering thread runs
};
