#include "display/presenter_qt.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/scale.h"
#include "display/artwork.h"
#include "display/composer.h"
#include "display/damage.h"
#include "display/pixels.h"
#include "display/wake_channel_posix.h"
#include "display/xcb_target_qt.h"

namespace {

std::unique_ptr<uint8_t[]> g_surface;

NeedleFrameBounds g_frameBounds;  // measured from the artwork once

// The picture as the window wants it: 32-bit, top-down, kept for the program's life so that
// painting allocates nothing; it lags the surface by what g_imageDamage says.
QImage* g_windowImage = nullptr;
CopyDamage g_imageDamage{g_frameBounds};

// The metering thread wakes the UI thread without blocking or allocating; g_repaintPending
// keeps at most one wake-up in flight.
WakeChannel g_wake;
std::atomic<bool> g_repaintPending{false};
std::atomic<uint64_t> g_repaintRequests{0};
std::atomic<uint64_t> g_presents{0};
QPointer<QWidget> g_window;
QSocketNotifier* g_wakeNotifier = nullptr;

// Direct presents: on X, the metering thread draws the changed part of the picture straight
// into the window, with no work on the UI thread. All of this is guarded by the lock.
XcbTarget g_target;                        // no connection: present through the UI thread
std::unique_ptr<uint32_t[]> g_rows;        // the changed part, packed for the X request
CopyDamage g_screenDamage{g_frameBounds};  // what the window may lack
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

QRect ToQRect(const PictureRect& r) { return QRect(r.left, r.top, r.width, r.height); }

PictureRect ToPictureRect(const QRect& r) {
  return PictureRect{r.x(), r.y(), r.width(), r.height()};
}

// Brings the window picture up to date with the surface; gives the area that changed. Lock
// held.
PictureRect SyncWindowImage() {
  const uint32_t frame = CurrentNeedleFrame();
  const PictureRect stale = g_imageDamage.Pending(frame);
  if (!stale.IsEmpty()) {
    uint32_t* first = reinterpret_cast<uint32_t*>(g_windowImage->scanLine(stale.top)) + stale.left;
    const size_t stride = static_cast<size_t>(g_windowImage->bytesPerLine()) / kBytesPerWindowPixel;
    ConvertSurfaceArea(MeterSurfacePixels(), stale, first, stride);
  }
  g_imageDamage.NoteReceived(stale, frame);
  return stale;
}

// Draws what changed since the window was last brought up to date straight into it. Lock
// held, target present.
void PresentDirectly() {
  const uint32_t frame = CurrentNeedleFrame();
  const PictureRect area = g_screenDamage.Pending(frame);
  g_screenDamage.NoteReceived(area, frame);
  if (area.IsEmpty()) return;
  PackSurfaceArea(MeterSurfacePixels(), area, g_rows.get());
  const bool sent = PutXcbPixels(g_target, static_cast<int16_t>(area.left),
                                 static_cast<int16_t>(area.top), static_cast<uint16_t>(area.width),
                                 static_cast<uint16_t>(area.height), g_rows.get());
  if (!sent) {
    g_screenDamage.OweWholePicture();  // nothing is known to be shown: the next present sends all
    return;
  }
  g_storeBehind = true;
  g_presents.fetch_add(1, std::memory_order_relaxed);
}

// A store picture that takes the window picture's rows byte for byte: 32-bit, opaque pixels
// the same in every one of these formats, one device pixel per pixel.
bool TakesRowsAsTheyAre(const QImage& target) {
  const QImage::Format format = target.format();
  return (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
          format == QImage::Format_ARGB32_Premultiplied) &&
         target.devicePixelRatio() == 1.0;
}

// Copies `area` of the window picture onto the backing store's paint device: row by row when
// its picture has the same layout, else through a painter.
void CopyWindowImage(QPaintDevice* device, const PictureRect& area) {
  if (device->devType() == QInternal::Image) {
    QImage* target = static_cast<QImage*>(device);
    if (TakesRowsAsTheyAre(*target) && RectContains(ToPictureRect(target->rect()), area)) {
      const size_t rowBytes = static_cast<size_t>(area.width) * kBytesPerWindowPixel;
      const size_t left = static_cast<size_t>(area.left) * kBytesPerWindowPixel;
      for (int y = area.top; y < area.Bottom(); ++y) {
        std::memcpy(target->scanLine(y) + left, g_windowImage->constScanLine(y) + left,
                    rowBytes);
      }
      return;
    }
  }
  QPainter painter(device);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(QPoint(area.left, area.top), *g_windowImage, ToQRect(area));
}

// Shows `area` of the window picture at once: drawn straight into the window's backing store
// and flushed, with none of the paint event's work (a paint event would draw the same pixels
// from the same picture). False when the window cannot take it now.
bool PresentToBackingStore(const PictureRect& area) {
  QWindow* native = g_window->windowHandle();
  QBackingStore* store = g_window->backingStore();
  if (native == nullptr || store == nullptr || !native->isExposed()) return false;
  const QRegion region(ToQRect(area));
  store->beginPaint(region);
  CopyWindowImage(store->paintDevice(), area);
  store->endPaint();
  store->flush(region, native);
  g_presents.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Asks the UI thread to present, without waiting: at most one request is in flight.
void RequestRepaint() {
  if (g_repaintPending.exchange(true)) return;  // a repaint is already on its way
  if (!g_wake.Signal()) g_repaintPending.store(false);  // not sent: let the next move try again
}

void OnWake() {
  if (!g_wake.Drain()) return;  // already taken
  g_repaintPending.store(false);
  g_repaintRequests.fetch_add(1, std::memory_order_relaxed);
  if (!g_window) return;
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
  if (!changed.IsEmpty() && !PresentToBackingStore(changed)) g_window->update(ToQRect(changed));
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
// is and is not the one already drawn into.
void PublishTarget(QWindow& native) {
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    if (g_target.connection != nullptr && g_target.window == native.winId()) return;
  }
  UnpublishTarget();
  XcbTarget target;
  if (!OpenXcbTarget(native, static_cast<uint16_t>(kFaceWidth),
                     static_cast<uint16_t>(kFaceHeight), &target)) {
    return;  // presents keep going through the UI thread
  }
  std::lock_guard<std::mutex> lock(PresentationLock());
  g_target = target;
  g_screenDamage.OweWholePicture();  // what the window shows is not known here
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
    if (event.type() == QEvent::WinIdChange || event.type() == QEvent::Show) {
      UnpublishTarget();
      FollowNativeWindow();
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
  g_surface.reset(new uint8_t[kFaceBytes]);
  g_rows.reset(new uint32_t[kFaceWidth * kFaceHeight]);
  g_windowImage = new QImage(static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight),
                             QImage::Format_RGB32);
  if (g_windowImage->isNull()) return false;
  const MeterArtwork& artwork = BuiltInArtwork();
  g_frameBounds.Measure(artwork);
  InitComposer(g_surface.get(), artwork);
  g_imageDamage.OweWholePicture();
  return true;
}

void ReleaseRenderer() {
  delete g_windowImage;
  g_windowImage = nullptr;
  g_surface.reset();
  g_rows.reset();
}

bool AttachPresenterWindow(QWidget* window) {
  delete g_watcher;
  g_watcher = nullptr;
  delete g_wakeNotifier;
  g_wakeNotifier = nullptr;
  g_window = window;
  if (window == nullptr) return true;
  if (!g_wake.Open()) return false;
  g_wakeNotifier = new QSocketNotifier(g_wake.Fd(), QSocketNotifier::Read, window);
  QObject::connect(g_wakeNotifier, &QSocketNotifier::activated, window, [] { OnWake(); });
  g_repaintPending.store(false);
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    g_flushPending = false;
    g_storeBehind = false;
  }
  g_watcher = new WindowWatcher(*window);
  return true;
}

void PresentMeter() {
  if (g_target.connection != nullptr && !g_flushPending) {
    PresentDirectly();
    return;
  }
  RequestRepaint();
}

void PaintMeter(QPainter& painter, const QRect& exposed) {
  if (g_windowImage == nullptr || MeterSurfacePixels() == nullptr) return;
  const PictureRect area = IntersectRects(ToPictureRect(exposed), WholeFaceRect());
  PictureRect converted;
  bool direct = false;
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    converted = SyncWindowImage();
    // The store now holds the current picture wherever this paint reaches.
    if (area == WholeFaceRect()) g_storeBehind = false;
    direct = g_target.connection != nullptr;
    if (direct) {
      // This paint puts `area` of the current picture on the window; outside it the window
      // keeps what it showed.
      g_screenDamage.NoteReceived(area, CurrentNeedleFrame());
      g_flushPending = true;
    }
  }
  painter.drawImage(QPoint(area.left, area.top), *g_windowImage, ToQRect(area));
  g_presents.fetch_add(1, std::memory_order_relaxed);
  if (direct) {
    RequestRepaint();  // after the flush: the window's part outside this paint, and any move since
    return;
  }
  // The needle moved again beyond what this paint covers: show that part too.
  if (g_window && !converted.IsEmpty() && !RectContains(area, converted)) {
    g_window->update(ToQRect(converted));
  }
}

uint64_t PresenterRepaintRequests() { return g_repaintRequests.load(); }

uint64_t PresenterPresents() { return g_presents.load(); }
