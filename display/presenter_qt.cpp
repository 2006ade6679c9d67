// SPDX-License-Identifier: MIT
#include "display/presenter_qt.h"

#include <QBackingStore>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QScreen>
#include <QString>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/diagnostics.h"
#include "core/scale.h"
#include "display/artwork.h"
#include "display/composer.h"
#include "display/damage.h"
#include "display/pixels.h"
#include "display/scaled_artwork.h"
#include "display/wake_channel_posix.h"
#include "display/xcb_target_qt.h"

namespace {

// Screens of other ratios than these two get the artwork made at their own size from the set
// drawn at twice the size from this ratio up, else from the one at the meter's size.
constexpr qreal kDrawnRatios[] = {1, 2};
constexpr qreal kTwiceTheSizeFromRatio = 1.5;

// One artwork set and what presenting it takes: made on the UI thread when the window first
// needs it and kept until ReleaseRenderer, so that presents allocate nothing. Every set has a
// device pixel for each of its picture's pixels on a screen of its ratio.
struct PictureSet {
  const MeterArtwork* artwork = nullptr;  // null: not made
  qreal ratio = 1;                        // device pixels per pixel of the 304x192 meter
  ScaledArtwork made;                     // the artwork of a set not drawn at this ratio
  std::unique_ptr<uint8_t[]> surface;     // the composer's, while this set is in use
  // The picture as the window wants it: 32-bit, top-down, of device pixel ratio `ratio`; it
  // lags the surface by what imageDamage says.
  std::unique_ptr<QImage> windowImage;
  std::unique_ptr<uint32_t[]> rows;  // the changed part, packed for the X request
  NeedleFrameBounds bounds;          // measured from the artwork once
  CopyDamage imageDamage{bounds};
  CopyDamage screenDamage{bounds};  // what the window may lack after direct presents

  FaceGeometry Geometry() const { return artwork->Geometry(); }
};

// 1x and 2x, then two sets made for other ratios: one in use, the other free to be made for
// the next ratio (a window moved to a screen of another ratio).
PictureSet g_sets[4];
PictureSet* g_set = nullptr;  // in use; changed by the UI thread under the lock
qreal g_unmadeRatio = 0;      // a ratio whose set could not be made: the nearest drawn one shows

// The metering thread wakes the UI thread without blocking or allocating; g_repaintPending
// keeps at most one wake-up in flight. Without the channel, a request is a queued call to
// g_queuedReceiver (Qt's event queue; it allocates, but works).
WakeChannel g_wake;
QObject* g_queuedReceiver = nullptr;  // set and cleared only while metering is stopped
std::atomic<bool> g_repaintPending{false};
std::atomic<uint64_t> g_repaintRequests{0};
std::atomic<uint64_t> g_presents{0};
QPointer<QWidget> g_window;
QSocketNotifier* g_wakeNotifier = nullptr;

// Direct presents: on X, the metering thread draws the changed part of the picture straight
// into the window, with no work on the UI thread. All of this is guarded by the lock.
XcbTarget g_target;  // no connection: present through the UI thread
// The UI thread has drawn the backing store and not yet flushed it to the window (a paint or
// an expose is being handled): a direct present now would be overwritten by that older
// picture, so the UI thread makes it once the flush is done.
bool g_flushPending = false;
// Direct presents went past the backing store since it was last painted: an expose must
// repaint it, because Qt flushes an undamaged store to the window as it stands.
bool g_storeBehind = false;

class WindowWatcher;
WindowWatcher* g_watcher = nullptr;  // UI thread

constexpr int kBytesPerWindowPixel = 4;

PictureRect ToPictureRect(const QRect& r) {
  return PictureRect{r.x(), r.y(), r.width(), r.height()};
}

QRectF ToQRectF(const PictureRect& r) { return QRectF(r.left, r.top, r.width, r.height); }

int FloorToInt(qreal value) { return static_cast<int>(std::floor(value)); }
int CeilToInt(qreal value) { return static_cast<int>(std::ceil(value)); }

// The window's rectangle, in Qt's coordinates, that holds `area` of a picture of `ratio`
// device pixels per pixel.
QRect ToWindowRect(const PictureRect& area, qreal ratio) {
  const int left = FloorToInt(area.left / ratio);
  const int top = FloorToInt(area.top / ratio);
  const int right = CeilToInt(area.Right() / ratio);
  const int bottom = CeilToInt(area.Bottom() / ratio);
  return QRect(left, top, right - left, bottom - top);
}

// The part of a picture of `ratio` device pixels per pixel that a window rectangle shows: each
// device pixel it reaches into.
PictureRect ToPictureArea(const QRect& window, qreal ratio) {
  const int left = FloorToInt(window.x() * ratio);
  const int top = FloorToInt(window.y() * ratio);
  return PictureRect{left, top, CeilToInt((window.x() + window.width()) * ratio) - left,
                     CeilToInt((window.y() + window.height()) * ratio) - top};
}

// The device pixels that lie wholly inside a window rectangle: what Qt surely flushes of it
// (at fractional ratios it rounds the rectangle's edges to the nearest device pixel).
PictureRect ToPictureAreaWithin(const QRect& window, qreal ratio) {
  const int left = CeilToInt(window.x() * ratio);
  const int top = CeilToInt(window.y() * ratio);
  return PictureRect{left, top, FloorToInt((window.x() + window.width()) * ratio) - left,
                     FloorToInt((window.y() + window.height()) * ratio) - top};
}

// Draws `area` of the set's window picture where it belongs in the window, scaled smoothly
// when the device does not take the picture's pixels one for one.
void DrawWindowImage(QPainter& painter, const PictureSet& set, const PictureRect& area) {
  const qreal ratio = set.ratio;
  const QRectF where(area.left / ratio, area.top / ratio, area.width / ratio,
                     area.height / ratio);
  if (painter.device()->devicePixelRatioF() != ratio) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
  }
  painter.drawImage(where, *set.windowImage, ToQRectF(area));
}

// Brings the window picture up to date with the surface; gives the area that changed. Lock
// held.
PictureRect SyncWindowImage() {
  PictureSet& set = *g_set;
  const uint32_t frame = CurrentNeedleFrame();
  const PictureRect stale = set.imageDamage.Pending(frame);
  if (!stale.IsEmpty()) {
    QImage& image = *set.windowImage;
    uint32_t* first = reinterpret_cast<uint32_t*>(image.scanLine(stale.top)) + stale.left;
    const size_t stride = static_cast<size_t>(image.bytesPerLine()) / kBytesPerWindowPixel;
    ConvertSurfaceArea(MeterSurfacePixels(), stale, first, stride, set.Geometry());
  }
  set.imageDamage.NoteReceived(stale, frame);
  return stale;
}

// Draws what changed since the window was last brought up to date straight into it. Lock
// held, target present.
void PresentDirectly() {
  PictureSet& set = *g_set;
  const uint32_t frame = CurrentNeedleFrame();
  const PictureRect area = set.screenDamage.Pending(frame);
  set.screenDamage.NoteReceived(area, frame);
  if (area.IsEmpty()) return;
  PackSurfaceArea(MeterSurfacePixels(), area, set.rows.get(), set.Geometry());
  const bool sent = PutXcbPixels(g_target, static_cast<int16_t>(area.left),
                                 static_cast<int16_t>(area.top), static_cast<uint16_t>(area.width),
                                 static_cast<uint16_t>(area.height), set.rows.get());
  if (!sent) {
    set.screenDamage.OweWholePicture();  // nothing is known to be shown: the next present sends all
    return;
  }
  g_storeBehind = true;
  g_presents.fetch_add(1, std::memory_order_relaxed);
}

// A store picture that takes the window picture's rows byte for byte: 32-bit, opaque pixels
// the same in every one of these formats, as many device pixels per pixel as the picture.
bool TakesRowsAsTheyAre(const QImage& target, const QImage& picture) {
  const QImage::Format format = target.format();
  return (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
          format == QImage::Format_ARGB32_Premultiplied) &&
         target.devicePixelRatio() == picture.devicePixelRatio();
}

// Copies `area` of the window picture onto the backing store's paint device: row by row when
// its picture has the same layout, else through a painter.
void CopyWindowImage(QPaintDevice* device, const PictureSet& set, const PictureRect& area) {
  const QImage& picture = *set.windowImage;
  if (device->devType() == QInternal::Image) {
    QImage* target = static_cast<QImage*>(device);
    if (TakesRowsAsTheyAre(*target, picture) &&
        RectContains(ToPictureRect(target->rect()), area)) {
      const size_t rowBytes = static_cast<size_t>(area.width) * kBytesPerWindowPixel;
      const size_t left = static_cast<size_t>(area.left) * kBytesPerWindowPixel;
      for (int y = area.top; y < area.Bottom(); ++y) {
        std::memcpy(target->scanLine(y) + left, picture.constScanLine(y) + left, rowBytes);
      }
      return;
    }
  }
  QPainter painter(device);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  DrawWindowImage(painter, set, area);
}

// Shows `area` of the window picture at once: drawn straight into the window's backing store
// and flushed, with none of the paint event's work (a paint event would draw the same pixels
// from the same picture). False when the window cannot take it now.
bool PresentToBackingStore(const PictureSet& set, const PictureRect& area) {
  QWindow* native = g_window->windowHandle();
  QBackingStore* store = g_window->backingStore();
  if (native == nullptr || store == nullptr || !native->isExposed()) return false;
  const QRect shown = ToWindowRect(area, set.ratio);
  const QRegion region(shown);
  store->beginPaint(region);
  // All of the region is flushed: copy all of it (an area of odd pixels grows to whole ones).
  CopyWindowImage(store->paintDevice(), set,
                  IntersectRects(ToPictureArea(shown, set.ratio), set.bounds.Whole()));
  store->endPaint();
  store->flush(region, native);
  g_presents.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void OnRepaintRequest();

// Asks the UI thread to present, without waiting: at most one request is in flight.
void RequestRepaint() {
  if (g_repaintPending.exchange(true)) return;  // a repaint is already on its way
  if (g_queuedReceiver != nullptr) {
    QMetaObject::invokeMethod(g_queuedReceiver, OnRepaintRequest, Qt::QueuedConnection);
    return;
  }
  if (!g_wake.Signal()) g_repaintPending.store(false);  // not sent: let the next move try again
}

void OnWake() {
  if (!g_wake.Drain()) return;  // already taken
  OnRepaintRequest();
}

// The UI thread's side of a request.
void OnRepaintRequest() {
  g_repaintPending.store(false);
  g_repaintRequests.fetch_add(1, std::memory_order_relaxed);
  if (!g_window || g_set == nullptr) return;
  PictureRect changed;
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    if (g_target.connection != nullptr) {
      // Any paint or expose that asked for this wake has been flushed by now.
      g_flushPending = false;
      PresentDirectly();
      return;
    }
    changed = SyncWindowImage();
  }
  // Only this thread writes the window picture, so it is read unlocked from here on.
  if (!changed.IsEmpty() && !PresentToBackingStore(*g_set, changed)) {
    g_window->update(ToWindowRect(changed, g_set->ratio));
  }
}

// Stops direct presents (UI thread). When they drew past the backing store, the whole window
// is repainted from it, so that the UI thread's presents from here on start from a store that
// matches the window.
void UnpublishTarget() {
  bool repaint = false;
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    if (g_target.connection == nullptr) return;
    CloseXcbTarget(&g_target);
    g_flushPending = false;
    repaint = g_storeBehind;
  }
  if (repaint && g_window) g_window->update();
}

// Lets the metering thread draw into `native`'s X window when it can take the picture as it
// is (one device pixel for each of the picture's) and is not the one already drawn into.
void PublishTarget(QWindow& native) {
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    if (g_target.connection != nullptr && g_target.window == native.winId()) return;
  }
  UnpublishTarget();
  if (g_set == nullptr || native.devicePixelRatio() != g_set->ratio) return;
  const FaceGeometry geometry = g_set->Geometry();
  XcbTarget target;
  if (!OpenXcbTarget(native, static_cast<uint16_t>(geometry.width),
                     static_cast<uint16_t>(geometry.height), &target)) {
    return;  // presents keep going through the UI thread
  }
  std::lock_guard<std::mutex> lock(PresentationLock());
  g_target = target;
  g_set->screenDamage.OweWholePicture();  // what the window shows is not known here
}

// The artwork drawn for `ratio`, or null when there is none.
const MeterArtwork* DrawnArtworkFor(qreal ratio) {
  if (ratio == kDrawnRatios[0]) return &BuiltInArtwork();
  if (ratio == kDrawnRatios[1]) return &BuiltInArtwork2x();
  return nullptr;
}

// The drawn set nearest to `ratio`: the one other ratios are made from, and the one shown
// (scaled by Qt) where a set cannot be made.
qreal NearestDrawnRatio(qreal ratio) {
  return ratio >= kTwiceTheSizeFromRatio ? kDrawnRatios[1] : kDrawnRatios[0];
}

// Makes `set` for `ratio` with `artwork`, whose pixels it shows one for one. False, with the
// set left unmade, when it cannot be made.
bool MakeSet(PictureSet& set, const MeterArtwork& artwork, qreal ratio) {
  set.artwork = nullptr;
  const FaceGeometry geometry = artwork.Geometry();
  auto image = std::make_unique<QImage>(static_cast<int>(geometry.width),
                                        static_cast<int>(geometry.height), QImage::Format_RGB32);
  if (image->isNull()) return false;
  image->setDevicePixelRatio(ratio);
  set.windowImage = std::move(image);
  set.surface.reset(new uint8_t[geometry.Bytes()]);
  set.rows.reset(new uint32_t[geometry.width * geometry.height]);
  set.bounds.Measure(artwork);
  set.ratio = ratio;
  set.artwork = &artwork;
  return true;
}

// The drawn set of `ratio` (1 or 2), made when it is not yet; null when it cannot be made.
PictureSet* PrepareDrawnSet(qreal ratio) {
  PictureSet& set = g_sets[ratio == kDrawnRatios[1] ? 1 : 0];
  if (set.artwork != nullptr) return &set;
  return MakeSet(set, *DrawnArtworkFor(ratio), ratio) ? &set : nullptr;
}

// A set for `ratio` with artwork made at the window's size at that ratio (as Qt sizes it:
// the meter's size times the ratio, rounded), in a slot the composer is not using.
PictureSet* PrepareMadeSet(qreal ratio) {
  PictureSet& spare = g_set == &g_sets[2] ? g_sets[3] : g_sets[2];
  if (spare.artwork != nullptr && spare.ratio == ratio) return &spare;
  const MeterArtwork* source = DrawnArtworkFor(NearestDrawnRatio(ratio));
  const auto width = static_cast<uint32_t>(qRound(kFaceWidth * ratio));
  const auto height = static_cast<uint32_t>(qRound(kFaceHeight * ratio));
  spare.artwork = nullptr;
  if (!spare.made.Build(*source, width, height) || !MakeSet(spare, spare.made, ratio)) {
    return nullptr;
  }
  return &spare;
}

// The set that shows the meter on a screen of `ratio`, made when needed (UI thread): the
// drawn one at 1 and 2, else one made for the ratio, else (when that cannot be made) the
// nearest drawn one, which Qt scales smoothly. Null when none can be made.
PictureSet* PrepareSetFor(qreal ratio) {
  if (DrawnArtworkFor(ratio) != nullptr) return PrepareDrawnSet(ratio);
  if (g_set != nullptr && g_set->ratio == ratio) return g_set;
  if (ratio != g_unmadeRatio) {
    if (PictureSet* made = PrepareMadeSet(ratio)) return made;
    ReportDiagnostic("the meter cannot be drawn at " + QString::number(ratio).toStdString() +
                     " device pixels per pixel: it is shown scaled from the nearest size");
    g_unmadeRatio = ratio;
  }
  return PrepareDrawnSet(NearestDrawnRatio(ratio));
}

// Lets go of every set made.
void ReleaseSets() {
  for (PictureSet& set : g_sets) {
    set.artwork = nullptr;
    set.made = ScaledArtwork();
    set.windowImage.reset();
    set.surface.reset();
    set.rows.reset();
  }
  g_set = nullptr;
  g_unmadeRatio = 0;
}

// Draws the meter with the set for `ratio` from here on, when it is not the one in use: the
// composer goes on with the current frame on that set's surface, and the window is drawn
// anew from it. UI thread.
void FollowRatio(qreal ratio) {
  if (g_set == nullptr) return;
  PictureSet* next = PrepareSetFor(ratio);
  if (next == nullptr || next == g_set) return;
  UnpublishTarget();  // the window's pixels change with the ratio; its next expose publishes it
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    SwitchComposerArtwork(next->surface.get(), *next->artwork);
    next->imageDamage.OweWholePicture();
    next->screenDamage.OweWholePicture();
    g_set = next;
  }
  if (g_window) g_window->update();
}

// The UI thread's side of direct presents. They go only to a window on the screen: Qt may
// make a new X window for the meter as it shows it (and destroys the old one), so presents
// stop when the window is about to be shown or destroyed and resume at its first expose.
// Exposes show the current picture.
class WindowWatcher final : public QObject {
 public:
  explicit WindowWatcher(QWidget& widget) : widget_(&widget) {
    widget_->installEventFilter(this);
    FollowNativeWindow();
    if (native_ && native_->isExposed()) PublishTarget(*native_);
  }
  ~WindowWatcher() override {
    if (widget_) widget_->removeEventFilter(this);
    if (native_) native_->removeEventFilter(this);
    UnpublishTarget();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_) {
      OnWidgetEvent(*event);
    } else if (watched == native_) {
      OnNativeWindowEvent(*event);
    }
    return false;  // Qt handles every event as usual
  }

 private:
  void OnWidgetEvent(const QEvent& event) {
    switch (event.type()) {
      case QEvent::WinIdChange:
      case QEvent::Show:
        UnpublishTarget();
        FollowNativeWindow();
        FollowRatio(widget_->devicePixelRatioF());
        break;
      case QEvent::ScreenChangeInternal:  // moved to another screen, maybe of another ratio
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
      case QEvent::DevicePixelRatioChange:
#endif
        FollowRatio(widget_->devicePixelRatioF());
        break;
      default:
        break;
    }
  }

  void OnNativeWindowEvent(const QEvent& event) {
    switch (event.type()) {
      case QEvent::PlatformSurface:
        if (static_cast<const QPlatformSurfaceEvent&>(event).surfaceEventType() ==
            QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
          UnpublishTarget();
        }
        break;
      case QEvent::Show:
        UnpublishTarget();
        break;
      case QEvent::Expose:
        FollowRatio(native_->devicePixelRatio());
        if (native_->isExposed()) PublishTarget(*native_);
        OnExpose();
        break;
      default:
        break;
    }
  }

  // Watches the widget's current QWindow (Qt makes a new one when it recreates the widget's
  // native window).
  void FollowNativeWindow() {
    QWindow* native = widget_ ? widget_->windowHandle() : nullptr;
    if (native == native_) return;
    if (native_) native_->removeEventFilter(this);
    native_ = native;
    if (native_) native_->installEventFilter(this);
  }

  // Qt flushes the exposed part from the backing store right after this event: hold direct
  // presents back until it has, and repaint the store first when it is behind the window.
  void OnExpose() {
    bool direct = false;
    bool repaint = false;
    {
      std::lock_guard<std::mutex> lock(PresentationLock());
      direct = g_target.connection != nullptr;
      if (direct) g_flushPending = true;
      repaint = g_storeBehind;
    }
    if (repaint && widget_) widget_->update();
    if (direct) RequestRepaint();  // handled after the flush, which ends the hold
  }

  QPointer<QWidget> widget_;
  QPointer<QWindow> native_;
};

}  // namespace

bool InitRenderer() {
  // The set of the screen the window most likely opens on; the window's own ratio decides
  // once it is attached.
  const QScreen* screen = qGuiApp != nullptr ? QGuiApplication::primaryScreen() : nullptr;
  PictureSet* chosen = PrepareSetFor(screen != nullptr ? screen->devicePixelRatio() : 1.0);
  if (chosen == nullptr) chosen = PrepareDrawnSet(kDrawnRatios[0]);  // Qt enlarges it
  if (chosen == nullptr) return false;
  PictureSet& set = *chosen;
  InitComposer(set.surface.get(), *set.artwork);
  set.imageDamage.OweWholePicture();
  set.screenDamage.OweWholePicture();
  g_set = &set;
  return true;
}

void ReleaseRenderer() { ReleaseSets(); }

bool AttachPresenterWindow(QWidget* window) {
  delete g_watcher;
  g_watcher = nullptr;
  delete g_wakeNotifier;
  g_wakeNotifier = nullptr;
  g_queuedReceiver = nullptr;
  g_window = window;
  if (window == nullptr) {
    g_wake.Close();  // the next window's attach makes it again
    return true;
  }
  const bool channel = g_wake.Open();
  const int reason = errno;
  if (channel) {
    g_wakeNotifier = new QSocketNotifier(g_wake.Fd(), QSocketNotifier::Read, window);
    QObject::connect(g_wakeNotifier, &QSocketNotifier::activated, window, [] { OnWake(); });
  } else {
    ReportDiagnostic(std::string("cannot make the window's wake-up (") + std::strerror(reason) +
                     "): the needle is shown through Qt's event queue");
    g_queuedReceiver = window;
  }
  g_repaintPending.store(false);
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    g_flushPending = false;
    g_storeBehind = false;
  }
  FollowRatio(window->devicePixelRatioF());
  g_watcher = new WindowWatcher(*window);
  return channel;
}

void PresentMeter() {
  if (g_target.connection != nullptr && !g_flushPending) {
    PresentDirectly();
    return;
  }
  RequestRepaint();
}

void PaintMeter(QPainter& painter, const QRect& exposed) {
  if (g_set == nullptr) return;
  if (g_window) FollowRatio(g_window->devicePixelRatioF());  // not `painter`'s: it may be a grab's
  const PictureSet& set = *g_set;
  const PictureRect area =
      IntersectRects(ToPictureArea(exposed, set.ratio), set.bounds.Whole());
  PictureRect converted;
  bool direct = false;
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    converted = SyncWindowImage();
    // The store now holds the current picture wherever this paint reaches.
    if (area == set.bounds.Whole()) g_storeBehind = false;
    direct = g_target.connection != nullptr;
    if (direct) {
      // This paint puts the current picture on the window where it surely reaches; elsewhere
      // the window keeps what it showed.
      g_set->screenDamage.NoteReceived(
          IntersectRects(ToPictureAreaWithin(exposed, set.ratio), set.bounds.Whole()),
          CurrentNeedleFrame());
      g_flushPending = true;
    }
  }
  DrawWindowImage(painter, set, area);
  g_presents.fetch_add(1, std::memory_order_relaxed);
  if (direct) {
    RequestRepaint();  // after the flush: the window's part outside this paint, and any move since
    return;
  }
  // The needle moved again beyond what this paint covers: show that part too.
  if (g_window && !converted.IsEmpty() && !RectContains(area, converted)) {
    g_window->update(ToWindowRect(converted, set.ratio));
  }
}

uint64_t PresenterRepaintRequests() { return g_repaintRequests.load(); }

uint64_t PresenterPresents() { return g_presents.load(); }
