// SPDX-License-Identifier: MIT
#include "app/meter_window_qt.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <vector>

#include "app/meter_menu_qt.h"
#include "app/settings.h"
#include "app/window_placement.h"
#include "display/artwork.h"
#include "display/presenter_qt.h"

namespace {

// Moves reported while the window manager is still placing a newly shown window are not the
// user's; after this long on screen, they are.
constexpr int kPlacementSettleMs = 300;

constexpr Qt::WindowFlags kMeterWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;

QString FromProgramText(const char* text) { return QString::fromUtf8(text); }

// The capture warning in this machine's terms (it has no DirectSound); the audio server's reason
// goes on a second line.
constexpr char kOpenCaptureWarningText[] = "Unable to open the capture device.";

// What each screen leaves to windows (without panels and docks, as the window manager says).
std::vector<WorkArea> ScreenWorkAreas() {
  std::vector<WorkArea> areas;
  const QScreen* primary = QGuiApplication::primaryScreen();
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect r = screen->availableGeometry();
    areas.push_back({{r.left(), r.top(), int64_t{r.left()} + r.width(),
                      int64_t{r.top()} + r.height()},
                     screen == primary});
  }
  return areas;
}

}  // namespace

MeterWidget::MeterWidget()
    : QWidget(nullptr, kMeterWindowFlags), monitoring_(g_settings, *this, DeviceChoice::kByName) {
  setFixedSize(static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight));
  // The picture covers every pixel: nothing is erased before a paint, so no paint is blank.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::StrongFocus);
  setWindowTitle(FromProgramText(kProgramName));
  menuStyle_ = CreateMenuStyle(this);
  MoveToStoredPlace();
  // Without its wake-up channel the presenter goes through Qt's event queue, and says so on
  // stderr: the meter works either way.
  static_cast<void>(AttachPresenterWindow(this));
}

MeterWidget::~MeterWidget() {
  StopMonitoring();
  delete scaleMenu_;  // before the style it is drawn in
  AttachPresenterWindow(nullptr);
}

bool MeterWidget::HasMonitor() const { return monitoring_.HasMonitor(); }

uint32_t MeterWidget::DeviceCount() const { return monitoring_.DeviceCount(); }

uint32_t MeterWidget::CurrentDevice() const { return monitoring_.CurrentDevice(); }

void MeterWidget::StartMonitoring() { monitoring_.StartChosen(); }

void MeterWidget::StopMonitoring() { monitoring_.Stop(); }

void MeterWidget::BuildScaleMenu() {
  if (scaleMenu_ != nullptr) return;
  scaleMenu_ = CreateScaleMenu(this, g_settings.dbscale.load(), menuStyle_);
}

void MeterWidget::MoveToStoredPlace() {
  // The frame is the window manager's and unknown until the window is shown: its caption is
  // taken to be as high as the style's title bars, the frame's sides as thin.
  const int captionHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  const WindowFrame frame{g_settings.xpos, g_settings.ypos, width(), height() + captionHeight,
                          captionHeight};
  const WindowPosition placed = PlaceWindow(frame, ScreenWorkAreas());
  move(placed.x, placed.y);  // the outer frame's top-left corner
}

void MeterWidget::ApplyStoredTopmost() {
  if (g_settings.topmost != 0) setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void MeterWidget::MarkWindowMenuScale(uint32_t id) { MarkScaleItem(scaleMenu_, id); }

void MeterWidget::SetWindowTopmost(bool on) {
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

void MeterWidget::ShowAbout() {
  QMessageBox box(QMessageBox::Information, FromProgramText(kAboutCaption),
                  FromProgramText(kAboutText), QMessageBox::Ok, this);
  box.exec();
}

void MeterWidget::ShowCaptureWarning(const char* reason) {
  QString text = FromProgramText(kOpenCaptureWarningText);
  if (reason != nullptr && reason[0] != '\0') text += QLatin1Char('\n') + FromProgramText(reason);
  QMessageBox box(QMessageBox::Warning, FromProgramText(kProgramName), text, QMessageBox::Ok,
                  this);
  box.exec();
}

void MeterWidget::PostServerReturned() {
  QMetaObject::invokeMethod(
      this, [this] { monitoring_.HandleServerReturned(); }, Qt::QueuedConnection);
}

void MeterWidget::PostDevicesChanged() {
  QMetaObject::invokeMethod(this, [this] { TakeChangedDevices(); }, Qt::QueuedConnection);
}

void MeterWidget::TakeChangedDevices() {
  devicesChanged_ = menuOpen_;
  if (!menuOpen_) monitoring_.HandleDevicesChanged();
}

void MeterWidget::SetTitle(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}

void MeterWidget::RestoreAndRaise() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MeterWidget::BuildContextMenu(QMenu& menu) {
  AddMenuItems(menu, BuildMeterMenuItems(monitoring_.Devices(), g_settings, false), scaleMenu_);
}

void MeterWidget::HandleChosenAction(const QAction* chosen) {
  uint32_t id = 0;
  if (CommandIdOf(chosen, &id)) HandleMeterCommand(id, g_settings, *this);
}

void MeterWidget::OpenContextMenu(const QPoint& globalPosition) {
  QMenu menu(this);
  menu.setStyle(menuStyle_);
  BuildContextMenu(menu);
  menuOpen_ = true;
  const QAction* chosen = menu.exec(globalPosition);  // top-left corner at the position
  menuOpen_ = false;
  HandleChosenAction(chosen);
  if (devicesChanged_) TakeChangedDevices();
}

void MeterWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  PaintMeter(painter, event->rect());
}

void MeterWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    rightButtonHeld_ = true;  // Qt keeps the mouse on this window until the release
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MeterWidget::mouseReleaseEvent(QMouseEvent* event) {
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

void MeterWidget::contextMenuEvent(QContextMenuEvent* event) {
  // The mouse opens the menu on the right button's release (above), never on the press.
  if (event->reason() == QContextMenuEvent::Keyboard) OpenContextMenu(event->globalPos());
  event->accept();
}

void MeterWidget::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = event->key() == Qt::Key_Menu ||
                       (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (!menuKey) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  OpenContextMenu(mapToGlobal(rect().center()));  // where Qt puts the Menu key's menu
}

void MeterWidget::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!trackMoves_) return;
  g_settings.xpos = x();  // a window's position is its frame's top-left corner
  g_settings.ypos = y();
}

void MeterWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (trackMoves_) return;
  QTimer::singleShot(kPlacementSettleMs, this, [this] { trackMoves_ = isVisible(); });
}

void MeterWidget::changeEvent(QEvent* event) {
  // A press whose window lost the input before the release opens nothing.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) rightButtonHeld_ = false;
  QWidget::changeEvent(event);
}

void MeterWidget::closeEvent(QCloseEvent* event) {
  StopMonitoring();  // the metering thread never draws for a window that is gone
  event->accept();
}
