#include "app/meter_window_qt.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include "app/meter_menu_qt.h"
#include "app/settings.h"
#include "capture/audio_monitor.h"
#include "core/level.h"
#include "core/metering.h"
#include "display/artwork.h"
#include "display/presenter_qt.h"

namespace {

// Moves reported while the window manager is still placing a newly shown window are not the
// user's; after this long on screen, they are.
constexpr int kPlacementSettleMs = 300;

constexpr Qt::WindowFlags kMeterWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

// The monitor the metering thread measures. Changed by the UI thread only while no metering
// thread exists, so the thread's start and join order every access.
CAudioMonitor* g_meteredMonitor = nullptr;

void MeasureMeteredMonitor(float* level) {
  if (g_meteredMonitor == nullptr) {
    *level = kLevelFloorDb;
    return;
  }
  g_meteredMonitor->MeasureLevel(level);
}

QString FromProgramText(const char* text) { return QString::fromUtf8(text); }

}  // namespace

MeterWindow::MeterWindow() : QWidget(nullptr, kMeterWindowFlags) {
  setFixedSize(static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight));
  // The picture covers every pixel: nothing is erased before a paint, so no paint is blank.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  setWindowTitle(FromProgramText(kProgramName));
  move(g_settings.xpos, g_settings.ypos);  // the outer frame's top-left corner
  AttachPresenterWindow(this);
  SetMeteringPorts({MeasureMeteredMonitor, PresentMeter, &g_settings.dbscale,
                    RendererCounterFrequency()});
}

MeterWindow::~MeterWindow() {
  StopMonitoring();
  AttachPresenterWindow(nullptr);
}

bool MeterWindow::HasMonitor() const { return monitor_ != nullptr; }

uint32_t MeterWindow::DeviceCount() const {
  return monitor_ != nullptr ? monitor_->GetDeviceCount() : 0;
}

uint32_t MeterWindow::CurrentDevice() const {
  return monitor_ != nullptr ? monitor_->GetCurrentDevice() : 0;
}

void MeterWindow::StartMonitoring() {
  StopMonitoring();
  monitor_ = std::make_unique<CAudioMonitor>();
  g_meteredMonitor = monitor_.get();
  const bool opened = monitor_->Open(g_settings.device);
  StartMeterThread();
  if (!opened) ShowCaptureWarning();
  UpdateTitle();
}

void MeterWindow::StopMonitoring() {
  StopMeterThread();
  g_meteredMonitor = nullptr;
  monitor_.reset();
}

void MeterWindow::BuildScaleMenu() {
  if (scaleMenu_ != nullptr) return;
  scaleMenu_ = CreateScaleMenu(this, g_settings.dbscale.load());
}

void MeterWindow::ApplyStoredTopmost() {
  if (g_settings.topmost != 0) setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void MeterWindow::MarkWindowMenuScale(uint32_t id) { MarkScaleItem(scaleMenu_, id); }

void MeterWindow::SetWindowTopmost(bool on) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  QWindow* native = windowHandle();
  if (native != nullptr && isVisible()) {
    // Telling the shown window directly keeps it (QWidget::setWindowFlags would hide it and
    // make a new native window).
    overrideWindowFlags(flags);
    native->setFlags(flags);
  } else {
    setWindowFlags(flags);
  }
}

void MeterWindow::ShowAbout() {
  QMessageBox box(QMessageBox::Information, FromProgramText(kAboutCaption),
                  FromProgramText(kAboutText), QMessageBox::Ok, this);
  box.exec();
}

void MeterWindow::ShowCaptureWarning() {
  QMessageBox box(QMessageBox::Warning, FromProgramText(kProgramName),
                  FromProgramText(kCaptureWarningText), QMessageBox::Ok, this);
  box.exec();
}

void MeterWindow::UpdateTitle() {
  const char* name = monitor_->GetDeviceName(monitor_->GetCurrentDevice());
  setWindowTitle(QString::fromStdString(FormatWindowTitle(name)));
}

void MeterWindow::RestoreAndRaise() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MeterWindow::BuildContextMenu(QMenu& menu) {
  MenuDevices devices;
  devices.hasMonitor = (monitor_ != nullptr);
  if (monitor_ != nullptr) {
    for (uint32_t i = 0; i < monitor_->GetDeviceCount(); ++i) {
      devices.names.push_back(monitor_->GetDeviceName(i));
    }
    devices.current = monitor_->GetCurrentDevice();
  }
  AddMenuItems(menu, BuildMeterMenuItems(devices, g_settings, false), scaleMenu_);
}

void MeterWindow::HandleChosenAction(const QAction* chosen) {
  uint32_t id = 0;
  if (CommandIdOf(chosen, &id)) HandleMeterCommand(id, g_settings, *this);
}

void MeterWindow::OpenContextMenu(const QPoint& globalPosition) {
  QMenu menu(this);
  BuildContextMenu(menu);
  const QAction* chosen = menu.exec(globalPosition);  // top-left corner at the position
  HandleChosenAction(chosen);
}

void MeterWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  PaintMeter(painter, event->rect());
}

void MeterWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    rightButtonHeld_ = true;  // Qt keeps the mouse on this window until the release
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MeterWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::RightButton || !rightButtonHeld_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  rightButtonHeld_ = false;
  event->accept();
  // Released over the window, its frame included: the menu opens at the cursor.
  const QPoint cursor = QCursor::pos();
  if (frameGeometry().contains(cursor)) OpenContextMenu(cursor);
}

void MeterWindow::contextMenuEvent(QContextMenuEvent* event) {
  // The mouse opens the menu on the right button's release (above), never on the press.
  if (event->reason() == QContextMenuEvent::Keyboard) OpenContextMenu(event->globalPos());
  event->accept();
}

void MeterWindow::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = event->key() == Qt::Key_Menu ||
                       (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (!menuKey) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  OpenContextMenu(mapToGlobal(rect().center()));  // where Qt puts the Menu key's menu
}

void MeterWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!trackMoves_) return;
  g_settings.xpos = x();  // a window's position is its frame's top-left corner
  g_settings.ypos = y();
}

void MeterWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (trackMoves_) return;
  QTimer::singleShot(kPlacementSettleMs, this, [this] { trackMoves_ = isVisible(); });
}

void MeterWindow::changeEvent(QEvent* event) {
  // A press whose window lost the input before the release opens nothing.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) rightButtonHeld_ = false;
  QWidget::changeEvent(event);
}

void MeterWindow::closeEvent(QCloseEvent* event) {
  StopMonitoring();  // the metering thread never draws for a window that is gone
  event->accept();
}
