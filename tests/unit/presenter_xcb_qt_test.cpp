// SPDX-License-Identifier: MIT
// The presenter against a real X server: what the meter window shows on the screen after
// needle moves, exposes and native-window changes, read back from the server, and what the
// server saw drawn into it.
#include <X11/extensions/damagewire.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/meter_window_qt.h"
#include "app/monitoring.h"
#include "app/settings.h"
#include "core/metering.h"
#include "core/sync.h"
#include "display/artwork.h"
#include "display/composer.h"
#include "display/damage.h"
#include "display/presenter_qt.h"
#include "display/scaled_artwork.h"
#include "tests/unit/display_fixtures.h"
#include "tests/unit/meter_fixtures_qt.h"
#include "tests/unit/spin_qt.h"
#include "tests/unit/xcb_request_qt.h"
#include "tests/unit/xvfb_qt.h"

void PrintTo(const PictureRect& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.width << " x " << r.height << "}";
}

namespace {

constexpr int kScreenDepthWithDirectPresents = 24;
constexpr int kMeterWidth = static_cast<int>(kFaceWidth);
constexpr int kMeterHeight = static_cast<int>(kFaceHeight);

using fixtures::Spin;
using fixtures::SpinUntil;
using fixtures::SpinUntilIdle;

xcb_connection_t* QtConnection() {
  return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The X window Qt shows the widget in now (the widget's own winId() keeps an old one after Qt
// replaced its native window).
xcb_window_t NativeWindowOf(const QWidget& window) {
  return static_cast<xcb_window_t>(window.windowHandle()->winId());
}

// The width x height picture (the meter's size unless given) at (x, y) of `drawable` on the
// screen, read on Qt's own connection, so that it comes after every request the program sent
// on it; an empty picture when the drawable has no such part (a window not of that size yet).
QImage ScreenPictureAt(xcb_drawable_t drawable, int16_t x, int16_t y,
                       uint16_t width = kFaceWidth, uint16_t height = kFaceHeight) {
  xcb_connection_t* connection = QtConnection();
  xcb_generic_error_t* error = nullptr;  // taken here, so that no X error reaches Qt
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, width, height, ~0u),
      &error);
  std::free(error);
  if (reply == nullptr) return QImage();
  const int bytes = xcb_get_image_data_length(reply);
  const int rowBytes = bytes / height;
  const QImage::Format format = rowBytes == width * 4 ? QImage::Format_RGB32
                                                      : QImage::Format_RGB16;
  // A deep copy: the reply's bytes are freed below.
  const QImage picture = QImage(xcb_get_image_data(reply), width, height, rowBytes, format)
                             .copy()
                             .convertToFormat(QImage::Format_RGB32);
  std::free(reply);
  return picture;
}

// What the window shows.
QImage ScreenPicture(const QWidget& window) {
  return ScreenPictureAt(NativeWindowOf(window), 0, 0);
}

// What the window shows, in as many pixels as `artwork` has.
QImage ScreenPicture(const QWidget& window, const MeterArtwork& artwork) {
  const FaceGeometry geometry = artwork.Geometry();
  return ScreenPictureAt(NativeWindowOf(window), 0, 0, static_cast<uint16_t>(geometry.width),
                         static_cast<uint16_t>(geometry.height));
}

// What the screen shows where the window is.
QImage ScreenPictureOver(const QWidget& window) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(QtConnection())).data->root;
  const QPoint corner = window.mapToGlobal(QPoint(0, 0));
  return ScreenPictureAt(root, static_cast<int16_t>(corner.x()), static_cast<int16_t>(corner.y()));
}

// `picture` in the colours the screen can hold.
QImage InScreenColours(const QImage& picture) {
  if (XvfbDepth() == 16) {
    return picture.convertToFormat(QImage::Format_RGB16).convertToFormat(QImage::Format_RGB32);
  }
  return picture;
}

// The surface as the window should show it.
QImage ExpectedPicture() { return InScreenColours(fixtures::SurfacePicture()); }

// What a window of `artwork`'s size must show with the needle on `frame`, from the artwork
// alone.
QImage ArtworkPicture(const MeterArtwork& artwork, uint32_t frame) {
  const std::vector<uint8_t> bytes = fixtures::PictureWithFrame(artwork, frame);
  return InScreenColours(fixtures::PictureOfFaceBytes(bytes.data(), artwork.Geometry()));
}

using fixtures::MoveNeedle;

uint32_t ShownFrame() {
  std::lock_guard<std::mutex> lock(PresentationLock());
  return CurrentNeedleFrame();
}

// Collects the X errors that arrive on Qt's connection while alive (Qt hands them to native
// event filters before anything else).
class XErrorWatch final : public QAbstractNativeEventFilter {
 public:
  XErrorWatch() { QCoreApplication::instance()->installNativeEventFilter(this); }
  ~XErrorWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (event->response_type == 0) {
      const auto* error = static_cast<const xcb_generic_error_t*>(message);
      seen_.push_back("X error " + std::to_string(error->error_code) + " of request " +
                      std::to_string(error->major_code) + " on resource " +
                      std::to_string(error->resource_id));
    }
    return false;
  }

  // Every error the server owes for the requests made so far has arrived and been handled.
  std::vector<std::string> Errors() {
    std::free(xcb_get_input_focus_reply(QtConnection(), xcb_get_input_focus(QtConnection()),
                                        nullptr));
    Spin(50);
    return seen_;
  }

 private:
  std::vector<std::string> seen_;
};

// The DAMAGE extension, spoken over xcb's generic request interface (its xcb library is not
// part of the build): the two requests and the one event these tests use.
xcb_extension_t g_damageExtension = {DAMAGE_NAME, 0};

struct DamageQueryVersionRequest {
  uint8_t majorOpcode;  // both opcodes and the length are filled in by xcb
  uint8_t minorOpcode;
  uint16_t length;
  uint32_t majorVersion;
  uint32_t minorVersion;
};

struct DamageCreateRequest {
  uint8_t majorOpcode;
  uint8_t minorOpcode;
  uint16_t length;
  uint32_t damage;
  uint32_t drawable;
  uint8_t level;
  uint8_t pad[3];
};

struct DamageNotifyEvent {
  uint8_t responseType;
  uint8_t level;
  uint16_t sequence;
  uint32_t drawable;
  uint32_t damage;
  uint32_t timestamp;
  int16_t x;  // the damaged area, relative to the drawable
  int16_t y;
  uint16_t width;
  uint16_t height;
  int16_t geometry[4];
};
static_assert(sizeof(DamageNotifyEvent) == 32, "an X event is 32 bytes");

// Waits until the server has handled every request sent on `connection` so far.
void RoundTrip(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

unsigned int SendDamageRequest(xcb_connection_t* connection, uint8_t opcode, void* request,
                               size_t bytes, bool hasReply) {
  return SendExtensionRequest(connection, &g_damageExtension, opcode, request, bytes, hasReply);
}

// The areas of one X window that were drawn while this lives, as the server reports them on a
// connection of the test's own: one rectangle for each drawing request, in the order drawn.
class DrawnAreas {
 public:
  explicit DrawnAreas(xcb_window_t window) : connection_(xcb_connect(nullptr, nullptr)) {
    RoundTrip(QtConnection());  // what Qt's connection sent before is drawn before the watch
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection_, &g_damageExtension);
    if (extension == nullptr || extension->present == 0) return;
    DamageQueryVersionRequest version{0, 0, 0, DAMAGE_MAJOR, DAMAGE_MINOR};
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(
        connection_,
        SendDamageRequest(connection_, X_DamageQueryVersion, &version, sizeof version, true),
        &error);
    std::free(error);
    if (reply == nullptr) return;
    std::free(reply);
    const uint32_t damage = xcb_generate_id(connection_);
    DamageCreateRequest create{0, 0, 0, damage, window, XDamageReportRawRectangles, {}};
    error = xcb_request_check(
        connection_,
        {SendDamageRequest(connection_, X_DamageCreate, &create, sizeof create, false)});
    if (error != nullptr) {
      std::free(error);
      return;
    }
    notifyEvent_ = static_cast<uint8_t>(extension->first_event + XDamageNotify);
    watching_ = true;
    Take();  // a new watch on a window first reports all of it
  }
  ~DrawnAreas() { xcb_disconnect(connection_); }  // the server destroys the damage with it
  DrawnAreas(const DrawnAreas&) = delete;
  DrawnAreas& operator=(const DrawnAreas&) = delete;

  bool Watching() const { return watching_; }

  // The areas drawn since the last call, by every request Qt's connection has sent so far.
  std::vector<PictureRect> Take() {
    std::vector<PictureRect> drawn;
    // The server queues each report as it draws: once it has answered a request that came after
    // the drawing, the reports come before its answer on this connection.
    RoundTrip(QtConnection());
    RoundTrip(connection_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7F) == notifyEvent_) {
        DamageNotifyEvent notify;
        std::memcpy(&notify, event, sizeof notify);
        drawn.push_back(PictureRect{notify.x, notify.y, notify.width, notify.height});
      }
      std::free(event);
    }
    return drawn;
  }

 private:
  xcb_connection_t* connection_;
  uint8_t notifyEvent_ = 0;
  bool watching_ = false;
};

// Where a move of the needle from frame `from` to frame `to` changes the picture of `artwork`
// (one that lives as long as the tests, measured once).
PictureRect ChangedByMove(uint32_t from, uint32_t to,
                          const MeterArtwork& artwork = BuiltInArtwork()) {
  static std::map<const MeterArtwork*, NeedleFrameBounds> measured;
  auto found = measured.find(&artwork);
  if (found == measured.end()) {
    found = measured.emplace(&artwork, NeedleFrameBounds()).first;
    found->second.Measure(artwork);
  }
  return UniteRects(found->second.Of(from), found->second.Of(to));
}

using Drawn = std::vector<PictureRect>;

// A plain window of one colour, used to cover the meter.
class Cover final : public QWidget {
 public:
  explicit Cover(const QRect& where) : QWidget(nullptr, Qt::FramelessWindowHint) {
    setGeometry(where);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::magenta); }
};

// A tiny child of the meter window whose paint moves the needle: a move that comes while the
// window's paint is under way, after the picture was drawn and before it reaches the screen.
class MoveWhilePainting final : public QWidget {
 public:
  MoveWhilePainting(QWidget* parent, uint32_t frame) : QWidget(parent), frame_(frame) {
    setGeometry(0, 0, 1, 1);  // draws nothing itself: the meter's own pixel stays
  }
  int moves = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    MoveNeedle(frame_);
    ++moves;
  }

 private:
  uint32_t frame_;
};

using fixtures::ResetSettings;

class PresenterOnX : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool created = CreateMeterStopEvent();
    ASSERT_TRUE(created);
  }
  void SetUp() override {
    ResetSettings();
    g_settings.xpos = 100;
    g_settings.ypos = 100;
    ASSERT_TRUE(InitRenderer());
    ConnectMeteringPorts(g_settings, ReadPerformanceFrequency());
  }
  void TearDown() override { ReleaseRenderer(); }

  // Shows the window and lets its first paint reach the screen, and the wake-up that paint
  // sent the UI thread run.
  static void ShowSettled(MeterWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(SpinUntil([&] { return ScreenPicture(window) == ExpectedPicture(); }));
    ASSERT_TRUE(SpinUntilIdle());
  }

  // Covers the window, moves the needle to `frame` meanwhile, uncovers it.
  static void MoveWhileCovered(MeterWidget& window, uint32_t frame) {
    Cover cover(window.geometry());
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    ASSERT_TRUE(SpinUntil([&] {
      return ScreenPictureOver(window).pixel(150, 100) == QColor(Qt::magenta).rgb();
    })) << "the cover did not cover the meter";
    MoveNeedle(frame);
    cover.hide();
  }

  XErrorWatch xErrors_;
};

// On a screen whose pixels are 32-bit RGB, the metering thread draws into the window itself.
class DirectPresents : public PresenterOnX {
 protected:
  void SetUp() override {
    if (XvfbDepth() != kScreenDepthWithDirectPresents) GTEST_SKIP() << "another screen depth";
    PresenterOnX::SetUp();
  }
};

TEST_F(DirectPresents, EachMoveIsOnTheScreenAtOnceWithoutWakingTheUiThread) {
  MeterWidget window;
  ShowSettled(window);
  DrawnAreas drawn(NativeWindowOf(window));
  ASSERT_TRUE(drawn.Watching());
  const uint64_t wakesBefore = PresenterRepaintRequests();
  // Moves of every size, up and down; no event is handled between a move and the check.
  const uint32_t moves[] = {4, 8, 131, 192, 190, 0, 60, 64, 1, 150, 7};
  uint32_t shown = kNeedleRestFrame;
  for (uint32_t frame : moves) {
    MoveNeedle(frame);
    ASSERT_EQ(ScreenPicture(window), ExpectedPicture()) << "after frame " << frame;
    // One drawing of the part the move changed, and no more.
    EXPECT_EQ(drawn.Take(), Drawn{ChangedByMove(shown, frame)}) << "after frame " << frame;
    shown = frame;
  }
  MoveNeedle(shown);  // the needle stays: nothing to draw
  Spin(50);
  EXPECT_EQ(drawn.Take(), Drawn{}) << "drawn although the needle stayed, or by the UI thread";
  EXPECT_EQ(PresenterRepaintRequests(), wakesBefore);
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

TEST_F(DirectPresents, TheMeteringThreadMovesTheNeedleOnTheScreen) {
  MeterWidget window;
  ShowSettled(window);
  MoveNeedle(120);
  DrawnAreas drawn(NativeWindowOf(window));
  ASSERT_TRUE(drawn.Watching());
  const uint64_t wakesBefore = PresenterRepaintRequests();
  // No capture monitor: every level is silence and the needle falls 2 frames a tick to rest.
  StartMeterThread();
  const bool rested = SpinUntil([] { return ShownFrame() == 0; });
  StopMeterThread();
  ASSERT_TRUE(rested);
  EXPECT_EQ(ScreenPicture(window), ExpectedPicture());
  // One drawing of the changed part for each tick's fall, and nothing once at rest.
  Drawn falls;
  for (uint32_t frame = 120; frame > 0; frame -= 2) {
    falls.push_back(ChangedByMove(frame, frame - 2));
  }
  EXPECT_EQ(drawn.Take(), falls);
  EXPECT_EQ(PresenterRepaintRequests(), wakesBefore);
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

TEST_F(DirectPresents, AnExposeAfterDirectPresentsShowsTheCurrentNeedle) {
  MeterWidget window;
  ShowSettled(window);
  MoveNeedle(131);  // the window's backing store still holds the needle at rest
  MoveWhileCovered(window, 40);
  EXPECT_TRUE(SpinUntil([&] { return ScreenPicture(window) == ExpectedPicture(); }));
  // The screen shows the repaint as Qt flushes it; direct presents wait for the wake-up the
  // expose sent the UI thread, which comes after that flush.
  ASSERT_TRUE(SpinUntilIdle());
  // And again: after the repaint, moves go straight to the window once more.
  const uint64_t wakes = PresenterRepaintRequests();
  MoveNeedle(90);
  EXPECT_EQ(ScreenPicture(window), ExpectedPicture());
  MoveWhileCovered(window, 10);
  EXPECT_TRUE(SpinUntil([&] { return ScreenPicture(window) == ExpectedPicture(); }));
  ASSERT_TRUE(SpinUntilIdle());
  EXPECT_GT(PresenterRepaintRequests(), wakes) << "the expose was handled without the UI thread";
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

TEST_F(DirectPresents, AMoveWhileAPaintIsOnItsWayIsNotOverdrawnByIt) {
  MeterWidget window;
  ShowSettled(window);
  MoveWhilePainting mover(&window, 150);
  mover.show();
  window.update();
  ASSERT_TRUE(SpinUntil([&] { return mover.moves > 0; }));
  Spin(50);
  ASSERT_EQ(ShownFrame(), 150u);
  EXPECT_EQ(ScreenPicture(window), ExpectedPicture());
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

// Moves the needle when its window is first exposed, before the presenter hears of it.
class MoveOnExpose final : public QObject {
 public:
  explicit MoveOnExpose(uint32_t frame) : frame_(frame) {}
  int moves = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && moves == 0) {
      MoveNeedle(frame_);
      ++moves;
    }
    return false;
  }

 private:
  uint32_t frame_;
};

TEST_F(DirectPresents, FollowsTheNativeWindowWhenQtReplacesIt) {
  MeterWidget window;
  ShowSettled(window);
  const xcb_window_t first = NativeWindowOf(window);
  // Told to the shown window directly, as the Always on Top command does; Qt makes a new X
  // window for it the next time it shows it.
  window.SetWindowTopmost(true);
  window.hide();
  MoveOnExpose mover(100);  // a move after the old X window went, before the new one is known
  window.windowHandle()->installEventFilter(&mover);
  ShowSettled(window);
  ASSERT_NE(NativeWindowOf(window), first) << "the native window was kept; nothing is tested";
  ASSERT_EQ(mover.moves, 1);
  const uint64_t wakes = PresenterRepaintRequests();
  MoveNeedle(30);
  EXPECT_EQ(ScreenPicture(window), ExpectedPicture());
  Spin(50);
  EXPECT_EQ(PresenterRepaintRequests(), wakes) << "moves no longer go straight to the window";
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

TEST_F(DirectPresents, NothingIsDrawnOnceTheWindowIsGone) {
  for (const bool closeFirst : {true, false}) {
    {
      MeterWidget window;
      ShowSettled(window);
      MoveNeedle(50);
      if (closeFirst) window.close();
    }
    MoveNeedle(60);
    MoveNeedle(70);
    EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{}) << (closeFirst ? "closed" : "shown");
  }
}

// On a 16-bit screen the window's pixels are laid out otherwise: the UI thread presents.
class UiThreadPresents : public PresenterOnX {
 protected:
  void SetUp() override {
    if (XvfbDepth() == kScreenDepthWithDirectPresents) GTEST_SKIP() << "direct presents here";
    PresenterOnX::SetUp();
  }
};

TEST_F(UiThreadPresents, MovesAndExposesAreShownThroughTheUiThread) {
  MeterWidget window;
  ShowSettled(window);
  DrawnAreas drawn(NativeWindowOf(window));
  ASSERT_TRUE(drawn.Watching());
  uint32_t shown = kNeedleRestFrame;
  for (uint32_t frame : {4u, 131u, 192u, 0u, 77u}) {
    MoveNeedle(frame);
    EXPECT_TRUE(SpinUntil([&] { return ScreenPicture(window) == ExpectedPicture(); }))
        << "after frame " << frame;
    EXPECT_EQ(drawn.Take(), Drawn{ChangedByMove(shown, frame)}) << "after frame " << frame;
    shown = frame;
  }
  MoveWhileCovered(window, 20);
  EXPECT_TRUE(SpinUntil([&] { return ScreenPicture(window) == ExpectedPicture(); }));
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

TEST_F(UiThreadPresents, SeveralMovesBeforeTheUiThreadRunsAreDrawnOnceAndAStillNeedleNever) {
  MeterWidget window;
  ShowSettled(window);
  DrawnAreas drawn(NativeWindowOf(window));
  ASSERT_TRUE(drawn.Watching());
  for (uint32_t frame = 10; frame < 15; ++frame) MoveNeedle(frame);
  ASSERT_TRUE(SpinUntil([&] { return ScreenPicture(window) == ExpectedPicture(); }));
  // Frames 10 to 13 were drawn over on the surface before the UI thread got to them.
  EXPECT_EQ(drawn.Take(), Drawn{ChangedByMove(kNeedleRestFrame, 14)});
  MoveNeedle(20);
  ASSERT_TRUE(SpinUntil([&] { return ScreenPicture(window) == ExpectedPicture(); }));
  EXPECT_EQ(drawn.Take(), Drawn{ChangedByMove(14, 20)});
  // A request that finds the needle where the window shows it draws nothing.
  const uint64_t wakes = PresenterRepaintRequests();
  MoveNeedle(20);
  ASSERT_TRUE(SpinUntil([&] { return PresenterRepaintRequests() > wakes; }));
  EXPECT_EQ(drawn.Take(), Drawn{});
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

// On a display of monitors of one, two, 1.25 and 1.75 device pixels per pixel: the window shows
// the artwork of its screen's ratio, drawn or made at the window's size, and follows it from
// screen to screen.
class ScreensOfSeveralRatios : public PresenterOnX {
 protected:
  void SetUp() override {
    if (!XvfbHasSeveralRatios()) GTEST_SKIP() << "a display of one monitor";
    PresenterOnX::SetUp();
  }

  // On a 24-bit screen the metering thread draws into the window; on a 16-bit one the UI
  // thread presents.
  static bool DrawnDirectly() { return XvfbDepth() == kScreenDepthWithDirectPresents; }

  // A place on the screen of two device pixels per pixel, `offset` from its corner.
  static QPoint OnRatioTwo(QPoint offset) { return XvfbRatioTwoOrigin() + offset; }

  // The artwork a window on a screen of `ratio` (one of the display's) shows: a drawn set, or
  // at 1.25 and 1.75 the 304x192 and the 608x384 set made at the window's 380x240 and 532x336.
  static const MeterArtwork& ArtworkAt(qreal ratio) {
    const auto make = [](const MeterArtwork& source, uint32_t width, uint32_t height) {
      ScaledArtwork made;
      EXPECT_TRUE(made.Build(source, width, height));
      return made;
    };
    static const ScaledArtwork at125 = make(BuiltInArtwork(), 380, 240);
    static const ScaledArtwork at175 = make(BuiltInArtwork2x(), 532, 336);
    if (ratio == 1.25) return at125;
    if (ratio == 1.75) return at175;
    return ratio == 2 ? BuiltInArtwork2x() : BuiltInArtwork();
  }

  // Waits until the window is on a screen of `ratio` and shows the needle on `frame` there, in
  // the artwork of that ratio.
  static bool ShowsFrameAtRatio(const QWidget& window, qreal ratio, uint32_t frame) {
    const MeterArtwork& artwork = ArtworkAt(ratio);
    const QImage expected = ArtworkPicture(artwork, frame);
    return SpinUntil([&] {
      return window.windowHandle()->devicePixelRatio() == ratio &&
             ScreenPicture(window, artwork) == expected;
    });
  }

  // Waits until needle moves reach the screen from the metering thread's side as they are
  // made, with no event handled in between (the window's expose has published it again): moves
  // the needle to `a` and to `b`, looking at the screen after each, and leaves it on `b`.
  static bool MovesGoStraightToTheScreen(const QWidget& window, const MeterArtwork& artwork,
                                         uint32_t a, uint32_t b) {
    const QImage expectedA = ArtworkPicture(artwork, a);
    const QImage expectedB = ArtworkPicture(artwork, b);
    return SpinUntil([&] {
      MoveNeedle(a);
      const bool shownA = ScreenPicture(window, artwork) == expectedA;
      MoveNeedle(b);
      return shownA && ScreenPicture(window, artwork) == expectedB;
    });
  }
};

// The UI thread presents whole pixels of the meter: at `ratio` device pixels per pixel, what it
// draws of a change reaches out to the device pixels of the meter pixels the change touches.
PictureRect ToWholeMeterPixels(const PictureRect& r, qreal ratio) {
  const auto out = [ratio](int edge, bool up) {
    const qreal meterPixel = up ? std::ceil(edge / ratio) : std::floor(edge / ratio);
    return static_cast<int>(up ? std::ceil(meterPixel * ratio) : std::floor(meterPixel * ratio));
  };
  const int left = out(r.left, false);
  const int top = out(r.top, false);
  return PictureRect{left, top, out(r.Right(), true) - left, out(r.Bottom(), true) - top};
}

TEST_F(ScreensOfSeveralRatios, AtEachRatioEachMoveDrawsOnlyItsChangeAndAWholeRepaintTheSame) {
  for (const qreal ratio : {2.0, 1.25, 1.75}) {
    SCOPED_TRACE("at ratio " + std::to_string(ratio));
    const QPoint corner =
        (ratio == 2 ? XvfbRatioTwoOrigin() : XvfbFractionalRatioOrigin(ratio)) + QPoint(50, 50);
    g_settings.xpos = corner.x();
    g_settings.ypos = corner.y();
    MoveNeedle(kNeedleRestFrame);
    MeterWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(ShowsFrameAtRatio(window, ratio, kNeedleRestFrame)) << "the first paint";
    const MeterArtwork& artwork = ArtworkAt(ratio);
    if (DrawnDirectly()) {
      ASSERT_TRUE(MovesGoStraightToTheScreen(window, artwork, 100, kNeedleRestFrame));
    }
    DrawnAreas drawn(NativeWindowOf(window));
    ASSERT_TRUE(drawn.Watching());
    const uint64_t wakesBefore = PresenterRepaintRequests();
    uint32_t shown = kNeedleRestFrame;
    // Swings over the whole scale and back, and small steps where the frames overlap.
    for (uint32_t frame : {4u, 8u, 131u, 192u, 190u, 0u, 61u, 64u, 1u, 150u, 7u}) {
      MoveNeedle(frame);
      const QImage expected = ArtworkPicture(artwork, frame);
      if (DrawnDirectly()) {
        ASSERT_EQ(ScreenPicture(window, artwork), expected) << "after frame " << frame;
      } else {
        ASSERT_TRUE(SpinUntil([&] { return ScreenPicture(window, artwork) == expected; }))
            << "after frame " << frame;
      }
      const PictureRect changed = ChangedByMove(shown, frame, artwork);
      const Drawn areas = drawn.Take();
      if (DrawnDirectly() || ratio == 2) {
        EXPECT_EQ(areas, Drawn{DrawnDirectly() ? changed : ToWholeMeterPixels(changed, ratio)})
            << "after frame " << frame;
      } else {  // Qt rounds the meter pixels' edges to the nearest device pixel
        ASSERT_EQ(areas.size(), 1u) << "after frame " << frame;
        EXPECT_TRUE(RectContains(areas[0], changed) &&
                    RectContains(ToWholeMeterPixels(changed, ratio), areas[0]))
            << "after frame " << frame;
      }
      shown = frame;
    }
    if (DrawnDirectly()) {
      EXPECT_EQ(PresenterRepaintRequests(), wakesBefore) << "moves went through the UI thread";
    }
    // The needle stays: nothing is drawn, by either thread.
    const uint64_t wakes = PresenterRepaintRequests();
    MoveNeedle(shown);
    if (!DrawnDirectly()) {
      ASSERT_TRUE(SpinUntil([&] { return PresenterRepaintRequests() > wakes; }));
    }
    EXPECT_EQ(drawn.Take(), Drawn{});
    // Hidden, moved and shown again: the window is drawn anew as a whole, to the same picture
    // the moves give.
    window.hide();
    MoveNeedle(85);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(ShowsFrameAtRatio(window, ratio, 85)) << "the whole repaint";
    MoveNeedle(86);
    EXPECT_TRUE(ShowsFrameAtRatio(window, ratio, 86)) << "a move after the whole repaint";
  }
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

TEST_F(ScreensOfSeveralRatios, TheArtworkFollowsTheWindowToAScreenOfAnotherRatioAndKeepsTheNeedle) {
  MeterWidget window;  // on the screen of one device pixel per pixel
  ShowSettled(window);
  MoveNeedle(131);
  ASSERT_TRUE(ShowsFrameAtRatio(window, 1, 131));
  struct Step {
    QPoint corner;
    qreal ratio;
    uint32_t nextFrame;  // moved to once the window shows the kept frame there
  };
  // Then from one fractional ratio to the other and back: the set made for each is made anew.
  const Step steps[] = {{OnRatioTwo(QPoint(50, 50)), 2, 60},
                        {QPoint(100, 100), 1, 90},
                        {OnRatioTwo(QPoint(70, 30)), 2, 20},
                        {XvfbFractionalRatioOrigin(1.75) + QPoint(40, 40), 1.75, 70},
                        {XvfbFractionalRatioOrigin(1.25) + QPoint(30, 60), 1.25, 191},
                        {XvfbFractionalRatioOrigin(1.75) + QPoint(60, 30), 1.75, 0},
                        {QPoint(100, 100), 1, 150},
                        {XvfbFractionalRatioOrigin(1.25) + QPoint(50, 50), 1.25, 30}};
  uint32_t shown = 131;
  for (const Step& step : steps) {
    window.move(step.corner);
    ASSERT_TRUE(ShowsFrameAtRatio(window, step.ratio, shown))
        << "frame " << shown << " not shown at ratio " << step.ratio;
    EXPECT_EQ(ShownFrame(), shown) << "the needle was not kept";
    MoveNeedle(step.nextFrame);
    EXPECT_TRUE(ShowsFrameAtRatio(window, step.ratio, step.nextFrame))
        << "a move after the change of ratio " << step.ratio;
    if (DrawnDirectly()) {
      EXPECT_TRUE(MovesGoStraightToTheScreen(window, ArtworkAt(step.ratio), step.nextFrame + 1,
                                             step.nextFrame))
          << "moves at ratio " << step.ratio << " no longer go straight to the window";
    }
    shown = step.nextFrame;
  }
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

TEST_F(ScreensOfSeveralRatios, TheNeedleFallsToRestWhileTheWindowChangesScreens) {
  MeterWidget window;
  ShowSettled(window);
  MoveNeedle(192);
  // No capture monitor: every level is silence and the needle falls 2 frames a tick to rest,
  // the metering thread drawing while the UI thread changes the artwork under it.
  StartMeterThread();
  for (const QPoint corner : {OnRatioTwo(QPoint(50, 50)), QPoint(100, 100),
                              OnRatioTwo(QPoint(60, 40))}) {
    window.move(corner);
    EXPECT_TRUE(SpinUntil([&] {
      return window.windowHandle()->devicePixelRatio() == (corner.x() >= XvfbRatioTwoOrigin().x()
                                                               ? 2.0
                                                               : 1.0);
    }));
  }
  const bool rested = SpinUntil([] { return ShownFrame() == 0; });
  StopMeterThread();
  ASSERT_TRUE(rested);
  EXPECT_TRUE(ShowsFrameAtRatio(window, 2, kNeedleRestFrame));
  EXPECT_EQ(xErrors_.Errors(), std::vector<std::string>{});
}

}  // namespace
