#include "display/presenter_qt.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QSocketNotifier>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/scale.h"
#include "core/sync.h"
#include "display/artwork.h"
#include "display/composer.h"

namespace {

std::unique_ptr<uint8_t[]> g_surface;
int64_t g_counterFrequency = 0;

// The picture as the window wants it: 32-bit, top-down, kept for the program's life so that
// painting allocates nothing. It lags the surface only inside the bounds of the needle frame
// it was last brought up to date with and of the frame now drawn: the surface is always the
// face with one frame patched in, so nothing outside those two frames' pixels can differ.
QImage* g_windowImage = nullptr;
uint32_t g_imageFrame = kNeedleRestFrame;  // UI thread
bool g_imageStale = true;                  // the whole picture needs converting
QRect g_frameBounds[kNeedleFrameCount];    // pixels each needle frame touches

// The metering thread wakes the UI thread through an eventfd: writing it never blocks and
// allocates nothing. g_repaintPending keeps at most one wake-up in flight.
int g_wakeFd = -1;
std::atomic<bool> g_repaintPending{false};
std::atomic<uint64_t> g_repaintRequests{0};
QPointer<QWidget> g_window;
QSocketNotifier* g_wakeNotifier = nullptr;

constexpr uint32_t kOpaque = 0xFF000000u;

QRect BoundsOfFrame(const uint32_t* entry) {
  QRect bounds;
  for (; *entry != 0; ++entry) {
    const uint32_t offset = NeedleEntryOffset(*entry);
    const int x = static_cast<int>((offset % kFaceRowBytes) / 3);
    const int y = static_cast<int>(kFaceHeight - 1 - offset / kFaceRowBytes);  // top-down
    bounds |= QRect(x, y, 1, 1);
  }
  return bounds;
}

void MeasureFrameBounds(const MeterArtwork& artwork) {
  for (uint32_t i = 0; i < kNeedleFrameCount; ++i) {
    g_frameBounds[i] = BoundsOfFrame(artwork.NeedleFrame(i));
  }
}

// Converts the surface's pixels inside `area` (top-down coordinates) into the window picture.
void ConvertSurface(const uint8_t* surface, const QRect& area, QImage& image) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const uint8_t* source = surface +
                            (kFaceHeight - 1 - static_cast<uint32_t>(y)) * kFaceRowBytes +
                            3 * static_cast<uint32_t>(area.left());  // rows are bottom-up
    uint32_t* target = reinterpret_cast<uint32_t*>(image.scanLine(y));
    for (int x = area.left(); x <= area.right(); ++x, source += 3) {
      target[x] = kOpaque | (uint32_t{source[2]} << 16) | (uint32_t{source[1]} << 8) | source[0];
    }
  }
}

QRect WholePicture() {
  return QRect(0, 0, static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight));
}

// Where the window picture and the surface may differ now. Lock held.
QRect StaleArea() {
  if (g_imageStale) return WholePicture();
  return g_frameBounds[g_imageFrame] | g_frameBounds[CurrentNeedleFrame()];
}

void OnWake() {
  uint64_t count = 0;
  const ssize_t got = read(g_wakeFd, &count, sizeof count);
  if (got < 0 && errno == EAGAIN) return;  // already consumed
  g_repaintPending.store(false);
  g_repaintRequests.fetch_add(1, std::memory_order_relaxed);
  if (!g_window) return;
  QRect stale;
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    stale = StaleArea();
  }
  if (!stale.isEmpty()) g_window->update(stale);
}

}  // namespace

bool InitRenderer() {
  g_counterFrequency = ReadPerformanceFrequency();
  g_surface.reset(new uint8_t[kFaceBytes]);
  g_windowImage = new QImage(static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight),
                             QImage::Format_RGB32);
  if (g_windowImage->isNull()) return false;
  const MeterArtwork& artwork = BuiltInArtwork();
  MeasureFrameBounds(artwork);
  InitComposer(g_surface.get(), artwork);
  g_imageStale = true;
  return true;
}

void ReleaseRenderer() {
  delete g_windowImage;
  g_windowImage = nullptr;
  g_surface.reset();
}

int64_t RendererCounterFrequency() { return g_counterFrequency; }

bool AttachPresenterWindow(QWidget* window) {
  delete g_wakeNotifier;
  g_wakeNotifier = nullptr;
  g_window = window;
  if (window == nullptr) return true;
  if (g_wakeFd < 0) {
    g_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_wakeFd < 0) return false;
  }
  g_wakeNotifier = new QSocketNotifier(g_wakeFd, QSocketNotifier::Read, window);
  QObject::connect(g_wakeNotifier, &QSocketNotifier::activated, window, [] { OnWake(); });
  g_repaintPending.store(false);
  return true;
}

void PresentMeter() {
  if (g_repaintPending.exchange(true)) return;  // a repaint is already on its way
  const uint64_t one = 1;
  if (write(g_wakeFd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
    g_repaintPending.store(false);  // not sent: let the next move try again
  }
}

void PaintMeter(QPainter& painter, const QRect& exposed) {
  if (g_windowImage == nullptr || MeterSurfacePixels() == nullptr) return;
  QRect converted;
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    converted = StaleArea();
    if (!converted.isEmpty()) ConvertSurface(MeterSurfacePixels(), converted, *g_windowImage);
    g_imageFrame = CurrentNeedleFrame();
    g_imageStale = false;
  }
  const QRect area = exposed & WholePicture();
  painter.drawImage(area.topLeft(), *g_windowImage, area);
  // The needle moved again beyond what this paint covers: show that part too.
  if (g_window && !area.contains(converted)) g_window->update(converted);
}

uint64_t PresenterRepaintRequests() { return g_repaintRequests.load(); }
