// SPDX-License-Identifier: MIT
// The meter's main window on Qt: a fixed 304x192 picture with the program's context menu, and
// the UI thread's side of metering (app/monitoring.h).
#pragma once
#include <QWidget>
#include <cstdint>
#include <string>

#include "app/menu_model.h"
#include "app/monitoring.h"

class CAudioMonitor;
class QMenu;
class QStyle;

class MeterWidget final : public QWidget, public MeterShell, private MonitoringWindow {
 public:
  // Created hidden, at the stored position (see MoveToStoredPlace), titled "Swingarm",
  // presenting the meter.
  MeterWidget();
  ~MeterWidget() override;

  // MeterShell.
  bool HasMonitor() const override;
  uint32_t DeviceCount() const override;
  uint32_t CurrentDevice() const override;
  // Stops metering, makes a new monitor, opens the device just chosen from the menu (before
  // any monitor exists: the stored one), restarts the metering thread, warns (modally) when
  // the device did not open, and retitles the window.
  void StartMonitoring() override;
  // The context menu stands in for the window menu, which the window manager owns.
  bool HasWindowMenu() override { return true; }
  void MarkWindowMenuScale(uint32_t id) override;
  void SetWindowTopmost(bool on) override;
  void ShowAbout() override;

  // Stops the metering thread, then destroys the monitor. Safe when neither exists.
  void StopMonitoring();
  // Once, after the first StartMonitoring.
  void BuildScaleMenu();
  // Before the window is first shown: stays on top when the settings say so.
  void ApplyStoredTopmost();
  // A later start asked for this window: restore it if minimised and bring it forward.
  void RestoreAndRaise();

  // The context menu: built fresh from the model (into `menu`), shown at a screen position,
  // and the chosen command handled. Split for tests.
  void BuildContextMenu(QMenu& menu);
  void HandleChosenAction(const QAction* chosen);
  void OpenContextMenu(const QPoint& globalPosition);

  QMenu* ScaleMenu() const { return scaleMenu_; }
  const CAudioMonitor* Monitor() const { return monitoring_.Monitor(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Moves the window to the stored position, or, when no screen would show enough of its
  // caption there (its monitor unplugged, say), to the middle of the nearest screen. The
  // settings keep the stored position until the user moves the window.
  void MoveToStoredPlace();
  // MonitoringWindow.
  void ShowCaptureWarning(const char* reason) override;
  void PostServerReturned() override;
  void PostDevicesChanged() override;
  // The new device list is taken when no context menu is open: a chosen entry's id is its
  // position in the list the menu shows.
  void TakeChangedDevices();
  void SetTitle(const std::string& title) override;
  // The context menu is built fresh each time: it shows the device mark as it is.
  void MarkWindowMenuDevice(uint32_t /*count*/, uint32_t /*current*/) override {}

  Monitoring monitoring_;
  QStyle* menuStyle_ = nullptr;   // of every menu; owned by the window
  QMenu* scaleMenu_ = nullptr;    // shared by every context menu; lives as long as the window
  bool rightButtonHeld_ = false;  // a right press on this window, not yet released
  bool trackMoves_ = false;       // the window is on screen and settled: moves are the user's
  bool menuOpen_ = false;         // a context menu is shown (in its own event loop)
  bool devicesChanged_ = false;   // a new device list came while it was
};
