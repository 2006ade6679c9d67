// SPDX-License-Identifier: MIT
// The GDI presenter: the DIB section holds the face with the resting needle after InitRenderer,
// and both presents (the metering thread's and the paint handler's) copy exactly the surface to
// the target context, every time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/artwork.h"
#include "display/composer.h"
#include "display/presenter_win.h"
#include "tests/unit/display_fixtures.h"

namespace {

std::vector<uint8_t> FaceWithFrame(uint32_t t) {
  return fixtures::PictureWithFrame(BuiltInArtwork(), t);
}

// A 304x192x24 bottom-up DIB section in a memory context: stands in for the window.
class TargetSurface {
 public:
  TargetSurface() {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info;
    ZeroMemory(&info, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 304;
    info.bmiHeader.biHeight = 192;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
  }
  ~TargetSurface() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  bool Valid() const { return dc_ != nullptr && bitmap_ != nullptr && bits_ != nullptr; }
  HDC Dc() const { return dc_; }
  std::vector<uint8_t> Pixels() const {
    GdiFlush();
    const uint8_t* p = static_cast<const uint8_t*>(bits_);
    return std::vector<uint8_t>(p, p + kFaceBytes);
  }
  void Fill(uint8_t value) {
    GdiFlush();
    std::memset(bits_, value, kFaceBytes);
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
};

TEST(RendererWinTest, SurfaceStartsAsTheFaceWithTheRestingNeedle) {
  ASSERT_TRUE(InitRenderer());
  const uint8_t* surface = MeterSurfacePixels();
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(CurrentNeedleFrame(), 0u);
  EXPECT_TRUE(std::vector<uint8_t>(surface, surface + kFaceBytes) == FaceWithFrame(0));
  ReleaseRenderer();
}

TEST(RendererWinTest, PresentCopiesTheWholeSurfaceEveryTime) {
  struct Present {
    const char* name;
    void (*present)();
  };
  const Present presents[] = {{"the metering thread's", PresentMeter},
                              {"the paint handler's", PaintMeter}};
  for (const Present& p : presents) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(InitRenderer());
    TargetSurface target;
    ASSERT_TRUE(target.Valid());
    SetRendererWindowDc(target.Dc());

    target.Fill(0x5A);
    p.present();
    EXPECT_TRUE(target.Pixels() == FaceWithFrame(0));

    // The surface is selected back out after each copy, so later moves reach the target too.
    for (uint32_t frame : {131u, 192u, 7u}) {
      SCOPED_TRACE(frame);
      ApplyNeedleFrame(frame);
      target.Fill(0x00);
      p.present();
      EXPECT_TRUE(target.Pixels() == FaceWithFrame(frame));
    }
    SetRendererWindowDc(nullptr);
    ReleaseRenderer();
  }
}

TEST(RendererWinTest, InitialisesAgainAfterRelease) {
  ASSERT_TRUE(InitRenderer());
  ApplyNeedleFrame(100);
  ReleaseRenderer();
  ASSERT_TRUE(InitRenderer());
  EXPECT_EQ(CurrentNeedleFrame(), 0u);
  const uint8_t* surface = MeterSurfacePixels();
  EXPECT_TRUE(std::vector<uint8_t>(surface, surface + kFaceBytes) == FaceWithFrame(0));
  ReleaseRenderer();
}

}  // namespace
