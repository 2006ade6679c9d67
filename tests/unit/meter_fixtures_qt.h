// What the Qt window and presenter tests share: the settings as a fresh start has them, the
// meter surface as a window should show it, and a needle move as the tick makes it.
#pragma once
#include <QImage>
#include <cstdint>

#include "app/settings.h"
#include "display/artwork.h"
#include "display/composer.h"
#include "display/presenter_qt.h"

namespace fixtures {

// The settings of a first start.
inline void ResetSettings() {
  g_settings.device = 0;
  g_settings.xpos = 0;
  g_settings.ypos = 0;
  g_settings.topmost = 0;
  g_settings.dbscale.store(kDefaultDbScale);
}

// The surface as the window should show it: top-down RGB.
inline QImage SurfacePicture() {
  QImage picture(static_cast<int>(kFaceWidth), static_cast<int>(kFaceHeight),
                 QImage::Format_RGB32);
  const uint8_t* surface = MeterSurfacePixels();
  for (uint32_t y = 0; y < kFaceHeight; ++y) {
    for (uint32_t x = 0; x < kFaceWidth; ++x) {
      const uint8_t* p = surface + FaceByteOffset(x, y, 0);
      picture.setPixel(static_cast<int>(x), static_cast<int>(y), qRgb(p[2], p[1], p[0]));
    }
  }
  return picture;
}

// Moves the needle to `frame` and presents it, as the metering thread's tick does.
inline void MoveNeedle(uint32_t frame) { ShowNeedleFrame(frame, PresentMeter); }

}  // namespace fixtures
