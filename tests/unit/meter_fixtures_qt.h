// SPDX-License-Identifier: MIT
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
  g_settings.deviceName.clear();
}

// Face bytes laid out as `geometry` as a window should show them: top-down RGB.
inline QImage PictureOfFaceBytes(const uint8_t* bytes, const FaceGeometry& geometry) {
  QImage picture(static_cast<int>(geometry.width), static_cast<int>(geometry.height),
                 QImage::Format_RGB32);
  for (uint32_t y = 0; y < geometry.height; ++y) {
    for (uint32_t x = 0; x < geometry.width; ++x) {
      const uint8_t* p = bytes + geometry.ByteOffset(x, y, 0);
      picture.setPixel(static_cast<int>(x), static_cast<int>(y), qRgb(p[2], p[1], p[0]));
    }
  }
  return picture;
}

// The 304x192 surface as the window should show it.
inline QImage SurfacePicture() { return PictureOfFaceBytes(MeterSurfacePixels(), kFaceGeometry); }

// Moves the needle to `frame` and presents it, as the metering thread's tick does.
inline void MoveNeedle(uint32_t frame) { ShowNeedleFrame(frame, PresentMeter); }

}  // namespace fixtures
