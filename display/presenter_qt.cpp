#include "display/presenter_qt.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "core/sync.h"
#include "display/artwork.h"
#include "display/composer.h"

namespace {

std::unique_ptr<uint8_t[]> g_surface;
int64_t g_counterFrequency = 0;

// The picture as the window wants it: 32-bit, top-down. Converted from the surface on paint,
// kept for the program's life so that painting allocates nothing.
QImage* g_windowImage = nullptr;

// The metering thread wakes the UI thread through an eventfd: writing it never blocks and
// allocates nothing. g_repaintPending keeps at most one wake-up in flight.
int g_wakeFd = -1;
std::atomic<bool> g_repaintPending{false};
std::atomic<uint64_t> g_repaintRequests{0};
QPointer<QWidget> g_window;
QSocketNotifier* g_wakeNotifier = nullptr;

constexpr uint32_t kOpaque = 0xFF000000u;

void ConvertSurface(const uint8_t* surface, QImage& image) {
  for (uint32_t y = 0; y < kFaceHeight; ++y) {
    const uint8_t* source = surface + (kFaceHeight - 1 - y) * kFaceRowBytes;  // bottom-up
    uint32_t* target = reinterpret_cast<uint32_t*>(image.scanLine(static_cast<int>(y)));
    for (uint32_t x = 0; x < kFaceWidth; ++x, source += 3) {
      target[x] = kOpaque | (uint32_t{source[2]} << 16) | (uint32_t{source[1]} << 8) | source[0];
    }
  }
}

void OnWake() {
  uint64_t count = 0;
  if (read(g_wakeFd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
    if (errno == EAGAIN) return;  // already consumed
  }
  g_repaintPending.store(false);
  g_repaintRequests.fetch_add(1, std::memory_order_relaxed);
  if (g_window) g_window->update();
}

}  // namespace

bool InitRenderer() {
  g_counterFrequency = ReadPerformanceFrequency();
  g_surface.reset(new uint8_t[kFaceBytes]);
  g_windowImage = new QImage(static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight),
                             QImage::Format_RGB32);
  if (g_windowImage->isNull()) return false;
  InitComposer(g_surface.get(), BuiltInArtwork());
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

void PaintMeter(QPainter& painter) {
  if (g_windowImage == nullptr || MeterSurfacePixels() == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(PresentationLock());
    ConvertSurface(MeterSurfacePixels(), *g_windowImage);
  }
  painter.drawImage(0, 0, *g_windowImage);
}

uint64_t PresenterRepaintRequests() { return g_repaintRequests.load(); }
