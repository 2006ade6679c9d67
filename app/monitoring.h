// SPDX-License-Identifier: MIT
// Monitoring, the same in both shells: the one capture monitor, the metering thread that
// measures it, and what the window shows of them (its title, the warning when the device does
// not open, the device list of the menus). Each shell provides only the platform calls.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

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

// How a device chosen from the menu is found in the list a new monitor makes. The Windows
// program opens the chosen position; on Linux the sources can come and go while the menu's list
// stands, so the chosen name is looked up in the new list.
enum class DeviceChoice { kByPosition, kByName };

class Monitoring {
 public:
  Monitoring(MeterSettings& settings, MonitoringWindow& window,
             DeviceChoice choice = DeviceChoice::kByPosition);
  ~Monitoring();  // stops
  Monitoring(const Monitoring&) = delete;
  Monitoring& operator=(const Monitoring&) = delete;

  // Stops metering, makes a new monitor listing the devices present now, opens the stored
  // device (with kByName: where the name the old list had at that position stands now), starts the metering thread, warns when the device did not open, retitles the window
  // ("Swingarm - <device>") and moves the window menu's device mark.
  void Start();
  // Stops the metering thread, then destroys the monitor. Safe when neither exists.
  void Stop();
  // On the window's thread, after PostServerReturned: a monitor made while the server was away
  // lists no devices, so monitoring starts again with the devices present now. A monitor that
  // has devices resumes its capture by itself and is left alone.
  void HandleServerReturned();

  bool HasMonitor() const;
  uint32_t DeviceCount() const;    // 0 without a monitor
  uint32_t CurrentDevice() const;  // 0 without a monitor
  // The devices as the menus show them.
  MenuDevices Devices() const;
  const CAudioMonitor* Monitor() const { return monitor_.get(); }

 private:
  // The name at settings.device in the current list; "" without one or with kByPosition.
  std::string ChosenDeviceName() const;
  // Points settings.device at `chosen` in the new list, where it has moved.
  void FollowChosenDevice(const std::string& chosen);

  MeterSettings& settings_;
  MonitoringWindow& window_;
  DeviceChoice choice_;
  std::unique_ptr<CAudioMonitor> monitor_;  // replaced only while no metering thread runs
};
