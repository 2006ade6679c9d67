// SPDX-License-Identifier: MIT
#include "app/meter_window_qt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/menu_model.h"
#include "app/meter_menu_qt.h"
#include "app/monitoring.h"
#include "app/settings.h"
#include "capture/audio_monitor.h"
#include "core/metering.h"
#include "core/sync.h"
#include "display/artwork.h"
#include "display/composer.h"
#include "display/presenter_qt.h"
#include "tests/unit/diagnostic_lines.h"
#include "tests/unit/meter_fixtures_qt.h"
#include "tests/unit/pulse_server_pulse.h"
#include "tests/unit/spin_qt.h"

namespace {

using fixtures::Spin;
using fixtures::SpinUntil;

// While alive, hands every popup menu or modal box that opens (inside whatever nested loop
// shows it) to `handle`, which must close it.
class WhenShown {
 public:
  // A timer does the watching because the code that opens a menu or box does not return until it
  // closes, while timers still fire inside its nested loop. The handler is called again on each
  // tick for as long as the widget stays visible, so one that does not close it at once must cope
  // with repeated calls.
  explicit WhenShown(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // A popup is looked for before a modal box, so a menu open at the same time as a box is
      // handled first.
      QWidget* shown = QApplication::activePopupWidget();
      if (shown == nullptr) shown = QApplication::activeModalWidget();
      if (shown != nullptr && shown->isVisible()) handle_(shown);
    });
    timer_.start(5);
  }

 private:
  // Declared before the timer and so destroyed after it: no tick can call a handler that is
  // already gone.
  std::function<void(QWidget*)> handle_;
  QTimer timer_;
};

// The values are copied while the box is open, because the box may no longer exist when the test
// looks at them. The two flags record the state of the program at that moment, which cannot be
// found out afterwards.
struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  bool meteringWhileShown = false;
  bool windowVisibleWhileShown = false;
};

// Records a message box and presses its OK button.
std::function<void(QWidget*)> RecordBox(std::vector<SeenBox>* seen, const QWidget* window) {
  // The returned function keeps both pointers, so the list and the window must outlive it. A null
  // window counts as not visible.
  return [seen, window](QWidget* shown) {
    QMessageBox* box = qobject_cast<QMessageBox*>(shown);
    if (box == nullptr) return;
    // Everything is recorded before the click, since the click ends the box. The box must have an
    // OK button, because button() returns null for one that is not there.
    seen->push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                     IsMeterThreadRunning(), window != nullptr && window->isVisible()});
    box->button(QMessageBox::Ok)->click();
  };
}

struct ItemView {
  std::string text;  // "-" for a separator, "Scale >" for the submenu
  bool checked;
};

// Separators are sorted out first and submenus second, and both are always reported as unchecked.
// Other texts are given as stored, so an escaped ampersand reads as "&&".
std::vector<ItemView> Describe(const QMenu& menu) {
  std::vector<ItemView> items;
  for (const QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      items.push_back({"-", false});
    } else if (action->menu() != nullptr) {
      items.push_back({action->text().toStdString() + " >", false});
    } else {
      items.push_back({action->text().toStdString(), action->isChecked()});
    }
  }
  return items;
}

// The ids come in menu order. Actions without a command id are skipped even when checked, and the
// id is used only after CommandIdOf has returned true.
std::vector<uint32_t> CheckedIds(const QMenu& menu) {
  std::vector<uint32_t> ids;
  for (const QAction* action : menu.actions()) {
    uint32_t id = 0;
    if (action->isChecked() && CommandIdOf(action, &id)) ids.push_back(id);
  }
  return ids;
}

// Returns null when no action has the id. The action belongs to the menu, so the pointer must not
// be used after the menu is gone.
const QAction* ActionWithId(const QMenu& menu, uint32_t id) {
  for (const QAction* action : menu.actions()) {
    uint32_t actionId = 0;
    if (CommandIdOf(action, &actionId) && actionId == id) return action;
  }
  return nullptr;
}

// Reads the surface anew on each call, so the result follows the needle and must be fetched after
// the move it is compared with.
QImage ExpectedPicture() { return fixtures::SurfacePicture(); }
using fixtures::MoveNeedle;
using fixtures::ResetSettings;

// A renderer, the metering ports, default settings and the stop event, as at start-up; no audio
// server.
class MeterWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The program makes its stop event once and keeps it; so do the tests.
    static const bool created = CreateMeterStopEvent();
    ASSERT_TRUE(created);
  }
  void SetUp() override {
    // The settings are global to the process and would carry over from the test before. They are
    // put back first, so the renderer and the ports start from the defaults.
    ResetSettings();
    ASSERT_TRUE(InitRenderer());
    ConnectMeteringPorts(g_settings, ReadPerformanceFrequency());
  }
  // The window is a local of the test body and is destroyed before this runs, so the renderer
  // outlives each window that draws from it.
  void TearDown() override { ReleaseRenderer(); }

  // StartMonitoring with the warning box (no server here) recorded and dismissed.
  void StartMonitoring(MeterWidget& window) {
    // The watcher must exist before the call, because the warning box holds StartMonitoring until
    // someone presses OK. When a device opens, no box comes and boxes_ stays as it was.
    WhenShown dismiss(RecordBox(&boxes_, &window));
    window.StartMonitoring();
  }

  std::vector<SeenBox> boxes_;
};

// Equal minimum and maximum sizes are what keep the window from being resized. With the default
// topmost of 0 it must not stay on top, and creating it must not show it.
TEST_F(MeterWindowTest, IsAFixedMeterSizedWindowWithoutMaximize) {
  MeterWidget window;
  EXPECT_EQ(window.size(), QSize(304, 192));
  EXPECT_EQ(window.minimumSize(), QSize(304, 192));
  EXPECT_EQ(window.maximumSize(), QSize(304, 192));
  const Qt::WindowFlags flags = window.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_TRUE(window.testAttribute(Qt::WA_NoSystemBackground));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm"));
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MeterWindowTest, IsCreatedAtTheStoredPosition) {
  // A negative coordinate is valid, as on a screen to the left of the main one, and must not be
  // clamped to 0.
  g_settings.xpos = -40;
  g_settings.ypos = 25;
  MeterWidget window;
  EXPECT_EQ(window.pos(), QPoint(-40, 25));
}

TEST_F(MeterWindowTest, WithoutAServerWarnsOnceWhileMeteringAndBeforeTheWindowShows) {
  MeterWidget window;
  StartMonitoring(window);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, QStringLiteral("Swingarm"));
  // In this machine's terms, with the audio server's reason on a second line.
  EXPECT_EQ(boxes_[0].text,
            QStringLiteral("Unable to open the capture device.\nConnection refused"));
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes_[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(boxes_[0].meteringWhileShown);
  EXPECT_FALSE(boxes_[0].windowVisibleWhileShown);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm"));
  // The monitor exists although no device opened, so HasMonitor is true with a device count of 0.
  // This is the state in which the menu leaves its device part out.
  EXPECT_TRUE(window.HasMonitor());
  EXPECT_EQ(window.DeviceCount(), 0u);
  window.StopMonitoring();
  EXPECT_FALSE(IsMeterThreadRunning());
  EXPECT_FALSE(window.HasMonitor());
}

TEST_F(MeterWindowTest, AServerThatComesUpAfterAStartWithoutOneIsListedAndMetered) {
  // The server is prepared with its source but not started yet, so its address is known while
  // nothing answers there. It is declared before the window and therefore outlives it.
  testpulse::PrivateServer server;
  ASSERT_TRUE(server.AddPipeSource("late_tone", "Late Tone"));
  testpulse::ScopedPulseServer pointAtServer(server.Address());
  MeterWidget window;
  StartMonitoring(window);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(window.DeviceCount(), 0u);
  WhenShown dismiss(RecordBox(&boxes_, &window));  // a second warning would be a fault
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  // The window has to find the server by itself: nothing in the test asks it to try again. The
  // wait is given more time than the others here because it includes the server's start.
  EXPECT_TRUE(SpinUntil([&] { return window.DeviceCount() > 0; }, 10000))
      << "the devices were not listed once the server came up";
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Default capture device"));
  EXPECT_TRUE(IsMeterThreadRunning());
  EXPECT_EQ(boxes_.size(), 1u) << "warned again although the device opened";
  window.StopMonitoring();
}

TEST_F(MeterWindowTest, ContextMenuWithoutDevicesAndTheSharedScaleSubmenu) {
  MeterWidget window;
  StartMonitoring(window);
  // The Scale submenu is built once, before the first context menu that has to contain it.
  window.BuildScaleMenu();
  QMenu* scale = window.ScaleMenu();
  ASSERT_NE(scale, nullptr);
  // The menu of each round is destroyed at the end of the round. If it owned the submenu, the next
  // round or the checks after the loop would meet a deleted menu.
  for (int round = 0; round < 3; ++round) {  // each menu is discarded; the submenu stays
    QMenu menu;
    window.BuildContextMenu(menu);
    const std::vector<ItemView> items = Describe(menu);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].text, "About Swingarm...");
    EXPECT_EQ(items[1].text, "-");
    EXPECT_EQ(items[2].text, "Scale >");
    EXPECT_EQ(items[3].text, "-");
    EXPECT_EQ(items[4].text, "Always on Top");
    EXPECT_FALSE(items[4].checked);
    EXPECT_EQ(menu.actions()[2]->menu(), scale);
  }
  const QList<QAction*> scaleItems = scale->actions();
  ASSERT_EQ(scaleItems.size(), 31);
  EXPECT_EQ(scaleItems.front()->text(), QStringLiteral("0VU = 0dBFS"));
  EXPECT_EQ(scaleItems[14]->text(), QStringLiteral("0VU = -14dBFS"));
  EXPECT_EQ(scaleItems.back()->text(), QStringLiteral("0VU = -30dBFS"));
  // The default calibration is 14, so the mark is on id 700 + 14.
  EXPECT_EQ(CheckedIds(*scale), std::vector<uint32_t>{714});
  window.StopMonitoring();
}

TEST_F(MeterWindowTest, ChoosingAScaleSetsTheCalibrationAndMovesTheSharedMark) {
  MeterWidget window;
  StartMonitoring(window);
  window.BuildScaleMenu();
  // The command goes through the window as if chosen in the menu: id 720 stores 720 - 700 = 20,
  // and the mark has to leave 714 because only one step can be checked.
  window.HandleChosenAction(ActionWithId(*window.ScaleMenu(), 720));
  EXPECT_EQ(g_settings.dbscale.load(), 20u);
  EXPECT_EQ(CheckedIds(*window.ScaleMenu()), std::vector<uint32_t>{720});
  window.HandleChosenAction(ActionWithId(*window.ScaleMenu(), 700));
  EXPECT_EQ(g_settings.dbscale.load(), 0u);
  EXPECT_EQ(CheckedIds(*window.ScaleMenu()), std::vector<uint32_t>{700});
  window.StopMonitoring();
}

TEST_F(MeterWindowTest, AlwaysOnTopTogglesTheWindowAndItsCheckMark) {
  g_settings.topmost = 5;  // any non-zero value is on
  MeterWidget window;
  // Applied before the window is first shown, so it opens on top already.
  window.ApplyStoredTopmost();
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Changing window flags through Qt can hide a window or make a new native one. The id is kept to
  // prove that the same window is still there at the end.
  const WId native = window.winId();
  struct Step {
    uint32_t topmost;
    bool onTop;
  };
  // The stored 5 counts as on, so the first toggle gives 0, the second 1 and the third 0 again.
  // Switching on stores 1 and does not bring the 5 back.
  for (const Step& step : {Step{0, false}, Step{1, true}, Step{0, false}}) {
    QMenu menu;
    window.BuildContextMenu(menu);
    window.HandleChosenAction(ActionWithId(menu, IDM_ALWAYS_ON_TOP));
    EXPECT_EQ(g_settings.topmost, step.topmost);
    EXPECT_EQ(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint), step.onTop);
    // The widget's flags and those of its native window are separate, so a change that reached
    // only the widget would pass the check above and fail here.
    EXPECT_EQ(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), step.onTop);
    EXPECT_TRUE(window.isVisible());
    // The first menu was built before the toggle, so a new one is needed to see the check mark
    // that the user would find next.
    QMenu next;
    window.BuildContextMenu(next);
    EXPECT_EQ(ActionWithId(next, IDM_ALWAYS_ON_TOP)->isChecked(), step.onTop);
  }
  EXPECT_EQ(window.winId(), native) << "the shown window was replaced";
}

TEST_F(MeterWindowTest, AboutShowsTheFourLinesWithTheInformationIcon) {
  MeterWidget window;
  StartMonitoring(window);
  // The start without a server has already recorded its warning, which would otherwise be counted
  // as an About box.
  boxes_.clear();
  {
    WhenShown dismiss(RecordBox(&boxes_, &window));
    QMenu menu;
    window.BuildContextMenu(menu);
    // This call returns only after the About box has closed, so the watcher above must already be
    // alive and the box is recorded by the next line.
    window.HandleChosenAction(ActionWithId(menu, IDM_ABOUT));
  }
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, QStringLiteral("About Swingarm"));
  EXPECT_EQ(boxes_[0].text, QString::fromUtf8(kAboutText));
  EXPECT_EQ(boxes_[0].text.split(QLatin1Char('\n')).size(), 4);
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes_[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_TRUE(boxes_[0].meteringWhileShown);
  window.StopMonitoring();
}

// What the window shows on the screen (the offscreen platform's copy of it).
QImage ShownPicture(const QWidget& window) {
  // This takes what is on the screen, whereas QWidget::grab() would have the window paint itself
  // again and so hide a missed repaint. The fixed format and size make the comparison with the
  // expected picture one of pixels alone.
  return QGuiApplication::primaryScreen()
      ->grabWindow(window.winId())
      .toImage()
      .convertToFormat(QImage::Format_RGB32)
      .copy(0, 0, static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight));
}

// Handles events until the window shows the surface and handling the events then pending
// changes neither the picture nor the presenter's counts: every repaint asked for is done.
bool ShowsTheSurfaceSettled(const QWidget& window) {
  return SpinUntil([&window] {
    // The counts are read before and after handling events because a matching picture alone does
    // not prove that no repaint is waiting. They are also compared first, so the screen is only
    // grabbed once they hold still.
    const uint64_t requests = PresenterRepaintRequests();
    const uint64_t presents = PresenterPresents();
    QCoreApplication::processEvents();
    return requests == PresenterRepaintRequests() && presents == PresenterPresents() &&
           ShownPicture(window) == ExpectedPicture();
  });
}

TEST_F(MeterWindowTest, ShowsTheWholeSurfaceAndFollowsTheNeedle) {
  MeterWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(ShowsTheSurfaceSettled(window));
  // Moves of every size, each repainted only where the needle was and is; and several moves
  // before one repaint.
  const std::vector<std::vector<uint32_t>> moves = {
      {4}, {8}, {131}, {192}, {190}, {0}, {60, 64, 68}, {1, 2, 3}, {150}, {7}};
  for (const std::vector<uint32_t>& frames : moves) {
    // No events are handled between the moves of one group, so {60, 64, 68} has to be carried by a
    // single repaint that clears the needle from where it was last shown, not from 64.
    for (uint32_t frame : frames) MoveNeedle(frame);
    EXPECT_TRUE(ShowsTheSurfaceSettled(window)) << "after frame " << frames.back();
  }
  // A paint the system asks for (the window uncovered) shows the whole picture.
  window.repaint();
  EXPECT_EQ(window.grab().toImage().convertToFormat(QImage::Format_RGB32), ExpectedPicture());
}

TEST_F(MeterWindowTest, SeveralRepaintRequestsBeforeOnePaintMakeOneRepaint) {
  MeterWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(ShowsTheSurfaceSettled(window));
  // The presenter's counts keep running from test to test, so only differences from a starting
  // value mean anything.
  const uint64_t requestsBefore = PresenterRepaintRequests();
  // Frames 10 to 14 are five moves with no event handling in between, and must add one request,
  // not five.
  for (uint32_t frame = 10; frame < 15; ++frame) MoveNeedle(frame);
  EXPECT_TRUE(ShowsTheSurfaceSettled(window));
  EXPECT_EQ(PresenterRepaintRequests() - requestsBefore, 1u);
  EXPECT_EQ(ShownPicture(window), ExpectedPicture());
  // A later move gets a repaint of its own, and so does a request that finds the needle where
  // the window already shows it (what each one draws is read back from a real X server in
  // presenter_xcb_qt_test.cpp).
  MoveNeedle(20);
  EXPECT_TRUE(ShowsTheSurfaceSettled(window));
  // The needle is already at 20, so the picture cannot tell whether this request was handled. The
  // test waits for the count instead: one for the five moves, one for the first 20, one for this,
  // which makes 3.
  MoveNeedle(20);
  EXPECT_TRUE(SpinUntil([&] { return PresenterRepaintRequests() - requestsBefore == 3u; }));
  EXPECT_TRUE(ShowsTheSurfaceSettled(window));
  // Checked again once everything has settled, to catch a further repaint that arrives after the
  // third.
  EXPECT_EQ(PresenterRepaintRequests() - requestsBefore, 3u);
}

// While alive, the process has no file descriptor left to open: its limit is lowered and every
// descriptor below it is taken (by /dev/null). Restores both when it goes.
class DescriptorsUsedUp {
 public:
  // A constructor cannot return a failure, so each early return leaves usedUp_ false and the
  // caller has to ask UsedUp() before relying on the shortage.
  DescriptorsUsedUp() {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    // Only the soft limit is lowered, and only if it is above 256. The hard limit stays, which is
    // what allows the destructor to raise the soft one again.
    if (lowered.rlim_cur > kLoweredLimit) lowered.rlim_cur = kLoweredLimit;  // quick to fill
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
    lowered_ = true;
    // Opens until the first failure. Each descriptor is remembered so that exactly these are
    // closed again, and O_CLOEXEC keeps them out of any program started meanwhile.
    for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
      taken_.push_back(fd);
    }
    // errno still belongs to the open that ended the loop. EMFILE means that this process has
    // reached its own limit; any other error means the descriptors are not proven to be used up.
    usedUp_ = errno == EMFILE;
  }
  ~DescriptorsUsedUp() {
    for (int fd : taken_) close(fd);
    if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // A copy would close the same descriptors a second time, by when their numbers might belong to
  // something else.
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  bool UsedUp() const { return usedUp_; }

 private:
  static constexpr rlim_t kLoweredLimit = 256;
  rlimit saved_{};
  // Set only after the limit was really changed, so the destructor does not write back a limit
  // that was never saved or lowered.
  bool lowered_ = false;
  bool usedUp_ = false;
  std::vector<int> taken_;
};

TEST_F(MeterWindowTest, AWindowMadeWithoutADescriptorLeftStillFollowsTheNeedle) {
  // Capturing starts before the descriptors run out, so the line written while the window is being
  // made is caught.
  fixtures::DiagnosticLines diagnostics;
  // A pointer lets the window be made inside the block below and live on after it. Only its
  // creation meets the shortage; showing and painting have descriptors again.
  std::unique_ptr<MeterWidget> window;
  {
    DescriptorsUsedUp full;
    ASSERT_TRUE(full.UsedUp());
    window = std::make_unique<MeterWidget>();  // its presenter finds no descriptor for a wake-up
  }
  EXPECT_EQ(diagnostics.LinesStartingWith("swingarm: cannot make the window's wake-up").size(),
            1u)
      << "the fallback was not told on stderr";
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(ShowsTheSurfaceSettled(*window));
  // Each move reaches the window by itself, with no expose to carry it; several before the UI
  // thread gets to them make one repaint.
  for (const std::vector<uint32_t>& frames :
       std::vector<std::vector<uint32_t>>{{131}, {4}, {192}, {60, 64, 68}, {0}}) {
    // Taken afresh for each group, so each must cause exactly one request of its own, the group of
    // three moves included.
    const uint64_t requests = PresenterRepaintRequests();
    for (uint32_t frame : frames) MoveNeedle(frame);
    EXPECT_TRUE(ShowsTheSurfaceSettled(*window)) << "after frame " << frames.back();
    EXPECT_EQ(PresenterRepaintRequests() - requests, 1u) << "after frame " << frames.back();
  }
}

TEST_F(MeterWindowTest, RightReleaseInsideOpensTheMenuAtTheCursorAndOutsideNothing) {
  MeterWidget window;
  StartMonitoring(window);
  window.BuildScaleMenu();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    const char* what;
    QPoint cursor;  // relative to the window's frame
    bool press;
    bool opens;
  };
  // Taken after the window is exposed, when its place on the screen is known. The outer point lies
  // 30 pixels beyond the frame's bottom right corner in both directions.
  const QPoint inside = window.mapToGlobal(QPoint(40, 50));
  const QPoint outside = window.frameGeometry().bottomRight() + QPoint(30, 30);
  const Case cases[] = {
      {"released inside", inside, true, true},
      {"released outside", outside, true, false},
      {"release without a press", inside, false, false},
  };
  for (const Case& c : cases) {
    std::vector<QPoint> opened;
    std::vector<std::string> firstItems;
    // The place and the first entry are read before the menu is closed. The watcher is declared
    // after the two lists, so it is gone before they are.
    WhenShown close([&](QWidget* shown) {
      QMenu* menu = qobject_cast<QMenu*>(shown);
      if (menu == nullptr) return;
      opened.push_back(menu->pos());
      firstItems.push_back(menu->actions().front()->text().toStdString());
      menu->close();
    });
    // The menu is expected at the cursor, so the real cursor is moved as well; the mouse event
    // sent below does not do that.
    QCursor::setPos(c.cursor);
    const QPoint local = window.mapFromGlobal(c.cursor);
    // The press is always inside the window, so the second case is a drag that ends outside. The
    // third has no press at all, and its release must be ignored even though it is inside.
    if (c.press) QTest::mousePress(&window, Qt::RightButton, Qt::NoModifier, QPoint(40, 50));
    QTest::mouseRelease(&window, Qt::RightButton, Qt::NoModifier, local);
    // Leaves time for several ticks of the watcher. The cases that open nothing need the wait too,
    // or a menu that came late would go unnoticed.
    Spin(50);
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.what;
    if (c.opens && !opened.empty()) {
      EXPECT_EQ(opened[0], c.cursor) << c.what;
      EXPECT_EQ(firstItems[0], "About Swingarm...");
    }
  }
  window.StopMonitoring();
}

TEST_F(MeterWindowTest, TheKeyboardOpensTheMenuToo) {
  MeterWidget window;
  StartMonitoring(window);
  window.BuildScaleMenu();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Shift+F10 and the Menu key must each open the menu exactly once; a second opening would mean
  // that one key press was handled twice.
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::ShiftModifier},
                                       std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
    int opened = 0;
    WhenShown close([&](QWidget* shown) {
      if (QMenu* menu = qobject_cast<QMenu*>(shown)) {
        ++opened;
        menu->close();
      }
    });
    QTest::keyClick(&window, key, modifiers);
    Spin(50);
    EXPECT_EQ(opened, 1) << "key " << key;
  }
  int opened = 0;
  WhenShown close([&](QWidget* shown) {
    if (QMenu* menu = qobject_cast<QMenu*>(shown)) {
      ++opened;
      menu->close();
    }
  });
  QTest::keyClick(&window, Qt::Key_F10);
  Spin(50);
  EXPECT_EQ(opened, 0) << "F10 alone is not the menu key";
  window.StopMonitoring();
}

// Counts the move events a widget gets.
class MoveCounter final : public QObject {
 public:
  // The counter filters the widget's events and always returns false, so it only looks on and the
  // widget still receives each of them.
  explicit MoveCounter(QWidget& widget) { widget.installEventFilter(this); }
  int moves = 0;
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Move) ++moves;
    return false;
  }
};

TEST_F(MeterWindowTest, OnlyMovesAfterTheWindowHasSettledAreRemembered) {
  g_settings.xpos = 10;
  g_settings.ypos = 20;
  MeterWidget window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  MoveCounter counter(window);
  window.move(15, 25);  // as a window manager placing a new window
  // Waiting for the position alone is not enough: the move event has to be delivered too, or the
  // settings would be checked before the window had a chance to store the new place.
  ASSERT_TRUE(SpinUntil([&] { return counter.moves > 0 && window.pos() == QPoint(15, 25); }));
  EXPECT_EQ(g_settings.xpos, 10);
  EXPECT_EQ(g_settings.ypos, 20);
  // The user drags the window about later: once it has settled, its moves are remembered.
  int step = 0;
  EXPECT_TRUE(SpinUntil([&] {
    // x alternates between -31 and -30 because moving a window to where it already is sends no
    // move event. The moves go on until one of them is stored, so the test need not know how long
    // settling takes.
    window.move(-30 - (++step % 2), 600);
    return g_settings.ypos == 600;
  }));
  // The loop stops as soon as y is stored, and the latest x may still be on its way, so it is
  // waited for separately.
  EXPECT_TRUE(SpinUntil([&] { return g_settings.xpos == window.x(); }));
  EXPECT_EQ(g_settings.ypos, 600);
}

TEST_F(MeterWindowTest, ClosingStopsTheMeterBeforeTheWindowGoes) {
  MeterWidget window;
  StartMonitoring(window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(IsMeterThreadRunning());
  // StopMonitoring is not called here: closing alone must end the thread and drop the monitor,
  // while the window object itself still exists.
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(IsMeterThreadRunning());
  EXPECT_FALSE(window.HasMonitor());
}

TEST_F(MeterWindowTest, RestoreAndRaiseBringsBackAMinimisedWindow) {
  MeterWidget window;
  // The test waits until the window really is minimised, since otherwise the check after restoring
  // could pass without anything having been restored.
  window.showMinimized();
  ASSERT_TRUE(SpinUntil([&] { return window.isMinimized(); }));
  window.RestoreAndRaise();
  EXPECT_TRUE(SpinUntil([&] { return !window.isMinimized() && window.isVisible(); }));
}

// The device part of the menu against a real server with two sources.
class MeterWindowWithDevices : public MeterWindowTest {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base class's version, so that one has to be called by hand or the
    // stop event would not be made when these tests run alone.
    MeterWindowTest::SetUpTestSuite();
    std::string error;
    // One server serves the whole suite. A test that adds, removes or reorders sources must
    // therefore put the list back before it ends, or the fixed indexes in the others no longer
    // fit.
    server_ = testpulse::StartTwoSourceServer("Tone & Co A", &error);
    ASSERT_NE(server_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    server_.reset();
  }
  void SetUp() override {
    MeterWindowTest::SetUp();
    ASSERT_NE(server_, nullptr);
    // Set before the test body makes a window, so that its monitor connects to the private server.
    // TearDown takes it back before the base class releases the renderer.
    pointAtServer_ = std::make_unique<testpulse::ScopedPulseServer>(server_->Address());
  }
  void TearDown() override {
    pointAtServer_.reset();
    MeterWindowTest::TearDown();
  }
  static std::unique_ptr<testpulse::PrivateServer> server_;
  std::unique_ptr<testpulse::ScopedPulseServer> pointAtServer_;
};

std::unique_ptr<testpulse::PrivateServer> MeterWindowWithDevices::server_;

TEST_F(MeterWindowWithDevices, ListsTheDevicesWithTheCurrentOneMarked) {
  g_settings.device = 2;
  MeterWidget window;
  StartMonitoring(window);
  EXPECT_TRUE(boxes_.empty()) << "warned although the device opened";
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Tone & Co A"));
  window.BuildScaleMenu();
  QMenu menu;
  window.BuildContextMenu(menu);
  const std::vector<ItemView> items = Describe(menu);
  // Ten items: About, a separator, four devices, a separator, Scale, a separator and Always on
  // Top.
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items[0].text, "About Swingarm...");
  EXPECT_EQ(items[1].text, "-");
  EXPECT_EQ(items[2].text, "Default capture device");
  EXPECT_EQ(items[3].text, "Monitor of Null Output");
  EXPECT_EQ(items[4].text, "Tone && Co A");  // shown with its '&', not as an accelerator
  EXPECT_EQ(items[5].text, "Test Tone B");
  EXPECT_EQ(items[6].text, "-");
  EXPECT_EQ(items[7].text, "Scale >");
  // Stored index 2 marks id 100 + 2, and nothing else in the menu is checked.
  EXPECT_EQ(CheckedIds(menu), std::vector<uint32_t>{102});
  window.StopMonitoring();
}

TEST_F(MeterWindowWithDevices, ADeviceChosenAfterTheSourcesMovedIsTheOneNamed) {
  MeterWidget window;
  StartMonitoring(window);
  QMenu menu;
  window.BuildContextMenu(menu);  // the default, the null sink's monitor, Tone & Co A, Test Tone B
  // Removing and reloading A puts it at the end, so B moves from index 3 to 2 while the menu built
  // above still offers B as 103. Going by the number alone would now open A.
  ASSERT_TRUE(server_->RemoveSource("tone_a"));
  ASSERT_TRUE(server_->ReloadSource("tone_a"));  // A comes back after B
  window.HandleChosenAction(ActionWithId(menu, IDM_DEVICE_BASE + 3));  // "Test Tone B"
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Test Tone B"));
  // The stored number is B's index in the list as it is now, not the 3 it was chosen by.
  EXPECT_EQ(g_settings.device, 2u);
  EXPECT_EQ(window.CurrentDevice(), 2u);
  window.StopMonitoring();
  // The list is now B, A. Removing B and loading it again gives A, B. The meter is stopped first,
  // so it does not react to these changes.
  ASSERT_TRUE(server_->RemoveSource("tone_b"));
  ASSERT_TRUE(server_->ReloadSource("tone_b"));  // the list in its first order again
}

// The list here: the default, the null sink's monitor, tone_a, tone_b.
TEST_F(MeterWindowWithDevices, AStoredNameOpensItsSourceElseTheNumberAndTheNameIsKept) {
  struct Case {
    const char* what;
    uint32_t device;
    const char* name;
    const char* title;
    uint32_t deviceAfter;
  };
  const Case cases[] = {
      {"named where it stands", 3, "tone_b", "Swingarm - Test Tone B", 3},
      {"named elsewhere than the number", 2, "tone_b", "Swingarm - Test Tone B", 3},
      {"named, the number beyond the list", 9, "tone_a", "Swingarm - Tone & Co A", 2},
      {"named but absent: the number", 3, "unplugged", "Swingarm - Test Tone B", 3},
      {"named but absent, the number beyond the list", 9, "unplugged",
       "Swingarm - Default capture device", 9},
      {"no name, as in an older file", 2, "", "Swingarm - Tone & Co A", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both values are set for each row before the window exists. A name that is found wins and
    // corrects the number, as from 2 to 3 for tone_b. A name that is absent leaves the number in
    // charge, and a number past the end, like 9, opens the default device but stays stored.
    g_settings.device = c.device;
    g_settings.deviceName = c.name;
    MeterWidget window;
    StartMonitoring(window);
    EXPECT_EQ(window.windowTitle().toStdString(), c.title);
    EXPECT_EQ(g_settings.device, c.deviceAfter);
    EXPECT_EQ(g_settings.deviceName, c.name) << "the name is kept";
    EXPECT_TRUE(boxes_.empty());
    window.StopMonitoring();
  }
}

// What the menu's device part reads: labels and which is marked.
std::vector<ItemView> DeviceItems(MeterWidget& window) {
  QMenu menu;
  window.BuildContextMenu(menu);
  std::vector<ItemView> devices;
  for (const QAction* action : menu.actions()) {
    uint32_t id = 0;
    // Device ids run from 100 up to but not including About's 666, which leaves out About and
    // Always on Top.
    if (CommandIdOf(action, &id) && id >= IDM_DEVICE_BASE && id < IDM_ABOUT) {
      devices.push_back({action->text().toStdString(), action->isChecked()});
    }
  }
  return devices;
}

// Puts the list on one line so that it can be compared and printed whole: two devices with the
// second marked read "A; (*) B; ", with the closing "; " included.
std::string Describe(const std::vector<ItemView>& items) {
  std::string text;
  for (const ItemView& item : items) text += (item.checked ? "(*) " : "") + item.text + "; ";
  return text;
}

TEST_F(MeterWindowWithDevices, TheMenuListsTheSourcesPresentNowWithTheMeteredOneMarked) {
  g_settings.deviceName = "tone_b";
  MeterWidget window;
  StartMonitoring(window);
  window.BuildScaleMenu();
  const auto lists = [&](const std::string& expected) {
    // News of a changed source arrives through the event loop, so a fresh menu is built on each
    // try until the list fits or the time is up.
    return SpinUntil([&] { return Describe(DeviceItems(window)) == expected; }, 1000);
  };
  ASSERT_TRUE(server_->AddPipeSource("tone_c", "Test Tone C"));  // plugged in while metering
  EXPECT_TRUE(lists("Default capture device; Monitor of Null Output; Tone && Co A; "
                    "(*) Test Tone B; Test Tone C; "))
      << Describe(DeviceItems(window));
  ASSERT_TRUE(server_->RemoveSource("tone_a"));
  EXPECT_TRUE(lists("Default capture device; Monitor of Null Output; (*) Test Tone B; "
                    "Test Tone C; "))
      << Describe(DeviceItems(window));
  ASSERT_TRUE(server_->RemoveSource("tone_b"));  // the metered source goes: nothing marked
  EXPECT_TRUE(lists("Default capture device; Monitor of Null Output; Test Tone C; "))
      << Describe(DeviceItems(window));
  // The title keeps the name of the device chosen, although its source is gone and nothing is
  // marked.
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Test Tone B"));
  // B comes back at the end of the list, behind C, and has to be marked again without being chosen
  // anew.
  ASSERT_TRUE(server_->ReloadSource("tone_b"));
  EXPECT_TRUE(lists("Default capture device; Monitor of Null Output; Test Tone C; "
                    "(*) Test Tone B; "))
      << Describe(DeviceItems(window));

  {  // Chosen from the list as it is now: opened, and kept, by its name.
    QMenu menu;
    window.BuildContextMenu(menu);
    // Index 2 now belongs to C, after the default device and the null sink's monitor, so C is
    // opened and its name is stored in place of tone_b.
    window.HandleChosenAction(ActionWithId(menu, IDM_DEVICE_BASE + 2));
  }
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Test Tone C"));
  EXPECT_EQ(g_settings.deviceName, "tone_c");
  EXPECT_EQ(g_settings.device, 2u);
  window.StopMonitoring();
  // From C, B the steps lead to B, then B, A, then A, and at last A, B, which is the order the
  // other tests count on.
  ASSERT_TRUE(server_->RemoveSource("tone_c"));
  ASSERT_TRUE(server_->ReloadSource("tone_a"));
  ASSERT_TRUE(server_->RemoveSource("tone_b"));
  ASSERT_TRUE(server_->ReloadSource("tone_b"));  // the list in its first order again
}

// A stored name that was absent at the start is metered as soon as its source is plugged in.
TEST_F(MeterWindowWithDevices, TheNamedSourceIsMeteredOnceItIsPluggedIn) {
  // While tone_c is absent the number 3 decides, so B is metered at first, but the stored name
  // stays and lets the window change over later.
  g_settings.device = 3;
  g_settings.deviceName = "tone_c";
  MeterWidget window;
  StartMonitoring(window);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Test Tone B"));
  ASSERT_TRUE(server_->AddPipeSource("tone_c", "Test Tone C"));
  EXPECT_TRUE(SpinUntil(
      [&] { return window.windowTitle() == QStringLiteral("Swingarm - Test Tone C"); }, 1000))
      << window.windowTitle().toStdString();
  // The new source is added at the end, behind the default device, the monitor, A and B, so its
  // index is 4, and the stored number follows it.
  EXPECT_EQ(g_settings.device, 4u);
  EXPECT_EQ(window.CurrentDevice(), 4u);
  EXPECT_TRUE(boxes_.empty());
  window.StopMonitoring();
  ASSERT_TRUE(server_->RemoveSource("tone_c"));
}

// The entry chosen in an open menu is the one it showed, though the list changed meanwhile.
TEST_F(MeterWindowWithDevices, AListThatChangesWhileTheMenuIsOpenIsTakenAfterTheChoice) {
  MeterWidget window;
  StartMonitoring(window);
  window.BuildScaleMenu();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  bool handled = false;
  WhenShown choose([&](QWidget* shown) {
    QMenu* menu = qobject_cast<QMenu*>(shown);
    // Spin below runs the event loop, so the watcher's timer fires again while this handler is
    // still at work on the same open menu. The flag is set before that and turns the nested calls
    // away.
    if (menu == nullptr || handled) return;
    handled = true;
    ASSERT_TRUE(server_->RemoveSource("tone_a"));  // B moves up to where A was
    Spin(500);                                      // the change reaches the window meanwhile
    // The first press lands on About and the next four on the devices, as the separator is
    // skipped. The fifth therefore reaches B, which the menu still shows last although its source
    // has moved up.
    for (int i = 0; i < 5; ++i) QTest::keyClick(menu, Qt::Key_Down);  // About, 4 devices
    QTest::keyClick(menu, Qt::Key_Return);          // "Test Tone B", the last shown
  });
  // Returns only when the menu has closed, so the whole choice made in the handler is over by the
  // next line.
  window.OpenContextMenu(window.mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(handled);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Test Tone B"));
  EXPECT_EQ(g_settings.deviceName, "tone_b");
  // With A gone three devices are left: the default, the monitor and B.
  EXPECT_TRUE(SpinUntil([&] { return DeviceItems(window).size() == 3u; }, 1000))
      << "the new list is not taken after the menu closed";
  window.StopMonitoring();
  // Loading A gives B, A, and taking B out and in again restores A, B.
  ASSERT_TRUE(server_->ReloadSource("tone_a"));
  ASSERT_TRUE(server_->RemoveSource("tone_b"));
  ASSERT_TRUE(server_->ReloadSource("tone_b"));
}

TEST_F(MeterWindowWithDevices, ChoosingAnotherDeviceReopensAndRetitlesTheCurrentDoesNothing) {
  g_settings.device = 7;  // beyond the list: device 0 opens, the stored number stays
  MeterWidget window;
  StartMonitoring(window);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Default capture device"));
  EXPECT_EQ(window.CurrentDevice(), 0u);
  // Kept only to compare addresses: the same pointer after a choice shows that the monitor was not
  // replaced.
  const CAudioMonitor* first = window.Monitor();
  {
    QMenu menu;
    window.BuildContextMenu(menu);
    // Device 0 is the one in use, so this choice does nothing, and the stored 7 is not overwritten
    // by the 0 that stood in for it.
    window.HandleChosenAction(ActionWithId(menu, IDM_DEVICE_BASE + 0));
  }
  EXPECT_EQ(window.Monitor(), first) << "choosing the current device re-created the monitor";
  EXPECT_EQ(g_settings.device, 7u);
  {
    QMenu menu;
    window.BuildContextMenu(menu);
    // Device 3 differs from the current 0, so now the number is stored, the device opened and the
    // title changed, with the meter running again and no warning shown.
    window.HandleChosenAction(ActionWithId(menu, IDM_DEVICE_BASE + 3));
  }
  EXPECT_EQ(g_settings.device, 3u);
  EXPECT_EQ(window.CurrentDevice(), 3u);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Swingarm - Test Tone B"));
  EXPECT_TRUE(IsMeterThreadRunning());
  EXPECT_TRUE(boxes_.empty());
  window.StopMonitoring();
}

}  // namespace
