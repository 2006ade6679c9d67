// SPDX-License-Identifier: MIT
#include "display/presenter_win.h"

#include <mutex>

#include "display/artwork.h"
#include "display/composer.h"

namespace {

constexpr WORD kSurfaceBitsPerPixel = 24;

HDC g_memoryDc = nullptr;
HBITMAP g_surface = nullptr;
HDC g_windowDc = nullptr;

BITMAPINFO DescribeSurface() {
  BITMAPINFO info;
  ZeroMemory(&info, sizeof info);
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);  // 40
  info.bmiHeader.biWidth = static_cast<LONG>(kFaceWidth);
  info.bmiHeader.biHeight = static_cast<LONG>(kFaceHeight);  // positive: bottom-up rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = kSurfaceBitsPerPixel;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// Copies the whole surface to (0, 0) of the window context. Callers hold the presentation lock.
void CopySurfaceToWindow() {
  const HGDIOBJ previous = SelectObject(g_memoryDc, g_surface);
  if (previous == nullptr || previous == HGDI_ERROR) return;
  // A failed copy is not retried here: the next needle move or repaint copies again.
  BitBlt(g_windowDc, 0, 0, static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight),
         g_memoryDc, 0, 0, SRCCOPY);
  SelectObject(g_memoryDc, previous);
}

// The metering thread draws while the window's thread sits idle in its message loop. Wine keeps
// such drawing in the window's off-screen surface until a thread of the program looks at an
// empty message queue, so the metering thread does that after each copy (on Windows the copy is
// on screen already and this costs one look). Only thread messages are asked for, which never
// come: nothing is taken from the queue. The window's thread must not do this while it holds
// the presentation lock: a look at the queue also delivers messages sent to its windows.
void ShowDrawingNow() {
  MSG message;
  PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE);
}

}  // namespace

bool InitRenderer() {
  g_memoryDc = CreateCompatibleDC(nullptr);
  if (g_memoryDc == nullptr) return false;
  const BITMAPINFO info = DescribeSurface();
  void* pixels = nullptr;
  g_surface = CreateDIBSection(g_memoryDc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (g_surface == nullptr || pixels == nullptr) return false;
  InitComposer(static_cast<uint8_t*>(pixels), BuiltInArtwork());
  return true;
}

void SetRendererWindowDc(HDC windowDc) { g_windowDc = windowDc; }

void PaintMeter() {
  std::lock_guard<std::mutex> lock(PresentationLock());
  CopySurfaceToWindow();
}

void PresentMeter() {
  CopySurfaceToWindow();
  ShowDrawingNow();
}

void ReleaseRenderer() {
  if (g_surface != nullptr) {
    DeleteObject(g_surface);
    g_surface = nullptr;
  }
  if (g_memoryDc != nullptr) {
    DeleteDC(g_memoryDc);
    g_memoryDc = nullptr;
  }
}
