// SPDX-License-Identifier: MIT
#include "display/composer.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core/scale.h"
#include "tests/unit/display_fixtures.h"

namespace {

using fixtures::SyntheticArtwork;

// Checks that the composer keeps a surface equal to the face with exactly one needle frame drawn
// on it, whatever frames came before. The tests hand InitComposer a buffer and an artwork, move
// the needle with ApplyNeedleFrame or ShowNeedleFrame, and compare the buffer with a picture built
// independently by the fixtures. The composer's current frame and surface are process-wide state,
// so a test initialises it before drawing. Later tests add the presentation lock, observed from
// inside the present callback, and the switch between artworks of two sizes.
class ComposerTest : public ::testing::Test {
 protected:
  // Small frames keep the all-pairs walk quick; the overlaps are what matter.
  static inline const SyntheticArtwork artwork_{40};
  // The 0xAA filling makes a byte that InitComposer fails to write show up as a difference from
  // the expected picture.
  std::vector<uint8_t> surface_ = std::vector<uint8_t>(kFaceBytes, 0xAA);

  // The composer goes on drawing into this buffer after the call, so a test must not resize or
  // replace surface_ once it has run Init.
  void Init() { InitComposer(surface_.data(), artwork_); }
};

TEST_F(ComposerTest, FixtureFramesOverlapAndDrawZeroBytes) {
  // The properties the other tests rely on.
  const auto offsets = [](uint32_t frame) {
    std::vector<bool> touched(kFaceBytes);
    // A frame is a list of entries ended by a 0 entry, and an entry carries a byte offset together
    // with the value to draw there.
    for (const uint32_t* e = artwork_.NeedleFrame(frame); *e != 0; ++e) {
      touched[NeedleEntryOffset(*e)] = true;
    }
    return touched;
  };
  const std::vector<bool> a = offsets(0);
  const std::vector<bool> b = offsets(1);
  bool shared = false;
  bool onlyInA = false;
  // Shared bytes are needed to notice a wrong order of erase and draw, and bytes only in frame 0
  // to notice a missing erase.
  for (uint32_t i = 0; i < kFaceBytes; ++i) {
    shared = shared || (a[i] && b[i]);
    onlyInA = onlyInA || (a[i] && !b[i]);
  }
  EXPECT_TRUE(shared);
  EXPECT_TRUE(onlyInA);
  EXPECT_TRUE(a[kFaceBytes - 1]);
  EXPECT_TRUE(a[0]);
  EXPECT_EQ(artwork_.ExpectedPicture(0)[SyntheticArtwork::kPivotOffset + 1], 0);
  EXPECT_NE(artwork_.FacePixels()[SyntheticArtwork::kPivotOffset + 1], 0);
}

TEST_F(ComposerTest, InitCopiesTheFaceAndDrawsTheNeedleAtRest) {
  Init();
  EXPECT_EQ(CurrentNeedleFrame(), kNeedleRestFrame);
  EXPECT_EQ(MeterSurfacePixels(), surface_.data());
  EXPECT_EQ(surface_, artwork_.ExpectedPicture(0));
}

TEST_F(ComposerTest, InitStartsAgainAtRestWhateverWasDrawnBefore) {
  Init();
  ApplyNeedleFrame(150);
  std::vector<uint8_t> other(kFaceBytes, 0x55);
  // The new buffer never held frame 150, so the composer has to forget that frame; carrying it
  // over would make the current frame wrong here.
  InitComposer(other.data(), artwork_);
  EXPECT_EQ(CurrentNeedleFrame(), 0u);
  EXPECT_EQ(other, artwork_.ExpectedPicture(0));
}

TEST_F(ComposerTest, AnyFrameAfterAnyOtherLooksAsIfDrawnOnAFreshFace) {
  Init();
  // Walks all ordered pairs, a equal to b included. The expected picture depends on b alone, so it
  // is built once per outer round.
  for (uint32_t b = 0; b < kNeedleFrameCount; ++b) {
    const std::vector<uint8_t> expected = artwork_.ExpectedPicture(b);
    for (uint32_t a = 0; a < kNeedleFrameCount; ++a) {
      ApplyNeedleFrame(a);
      ApplyNeedleFrame(b);
      ASSERT_EQ(CurrentNeedleFrame(), b);
      // Comparing inside ASSERT_TRUE keeps a failure from printing both whole buffers; the message
      // names the pair instead.
      ASSERT_TRUE(surface_ == expected) << "frame " << b << " after frame " << a;
    }
  }
}

TEST_F(ComposerTest, ApplyingTheCurrentFrameAgainChangesNothing) {
  Init();
  for (uint32_t c = 0; c < kNeedleFrameCount; c += 3) {
    ApplyNeedleFrame(c);
    const std::vector<uint8_t> before = surface_;
    ApplyNeedleFrame(c);
    ASSERT_TRUE(surface_ == before) << "frame " << c;
    ASSERT_EQ(CurrentNeedleFrame(), c);
  }
}

TEST_F(ComposerTest, WhereFramesShareAByteTheNewFramesValueStays) {
  Init();
  // The pivot offsets are in every frame, with values that differ from frame to frame: an erase
  // after the draw would leave face bytes there.
  const uint32_t pivot = SyntheticArtwork::kPivotOffset;
  ApplyNeedleFrame(1);
  ApplyNeedleFrame(2);
  const std::vector<uint8_t> expected = artwork_.ExpectedPicture(2);
  // Steps of 3 visit the same colour byte of five neighbouring pixels. The second expectation
  // shows that the face differs there, so the first cannot pass on an erased byte.
  for (uint32_t offset = pivot; offset < pivot + 15; offset += 3) {
    EXPECT_EQ(surface_[offset], expected[offset]) << offset;
    EXPECT_NE(artwork_.FacePixels()[offset], expected[offset]) << offset;
  }
}

TEST_F(ComposerTest, AZeroValueByteIsDrawnLikeAnyOther) {
  Init();
  const uint32_t zeroByte = SyntheticArtwork::kPivotOffset + 1;  // frames 0, 5, 10, ... draw 0
  ApplyNeedleFrame(3);
  EXPECT_NE(surface_[zeroByte], 0);
  // The byte was non-zero after frame 3, so the 0 seen now was really drawn. Code that took a zero
  // value for the end of the list, or skipped it, would fail here.
  ApplyNeedleFrame(5);
  EXPECT_EQ(surface_[zeroByte], 0);
  ApplyNeedleFrame(6);  // and it is erased like any other
  EXPECT_EQ(surface_[zeroByte], artwork_.FacePixels()[zeroByte]);
}

TEST_F(ComposerTest, OnlyTheNeedleBytesAreWritten) {
  // The surface is a window's pixels on some platforms: bytes outside every frame are never
  // touched after the face was copied in.
  Init();
  std::vector<bool> touched(kFaceBytes);
  for (uint32_t f = 0; f < kNeedleFrameCount; ++f) {
    for (const uint32_t* e = artwork_.NeedleFrame(f); *e != 0; ++e) {
      touched[NeedleEntryOffset(*e)] = true;
    }
  }
  for (uint32_t i = 0; i < kFaceBytes; ++i) {
    // Flipping all bits guarantees a value different from the face, so even a stray write that
    // merely restores the face byte is noticed.
    if (!touched[i]) surface_[i] = static_cast<uint8_t>(artwork_.FacePixels()[i] ^ 0xFF);
  }
  for (uint32_t f = 0; f < kNeedleFrameCount; f += 7) ApplyNeedleFrame(f);
  for (uint32_t i = 0; i < kFaceBytes; ++i) {
    if (!touched[i]) {
      ASSERT_EQ(surface_[i], artwork_.FacePixels()[i] ^ 0xFF) << i;
    }
  }
}

// What a present made by ShowNeedleFrame saw.
struct SeenPresent {
  uint32_t frame;
  bool pictureDrawn;  // the surface already showed that frame, whole
  bool lockHeld;      // another thread could not take the presentation lock
};
std::vector<SeenPresent> g_seenPresents;
const SyntheticArtwork* g_presentedArtwork = nullptr;

// A plain function handed over as the present callback, which is why it reads the artwork and
// stores its findings through globals.
void RecordPresent() {
  const uint32_t frame = CurrentNeedleFrame();
  const uint8_t* surface = MeterSurfacePixels();
  const bool drawn = std::vector<uint8_t>(surface, surface + kFaceBytes) ==
                     g_presentedArtwork->ExpectedPicture(frame);
  // The probe needs a thread of its own, because try_lock on a std::mutex the calling thread
  // already holds is undefined. If it does get the lock, it gives it back at once.
  const bool free = std::async(std::launch::async, [] {
                      if (!PresentationLock().try_lock()) return false;
                      PresentationLock().unlock();
                      return true;
                    }).get();
  g_seenPresents.push_back({frame, drawn, !free});
}

TEST_F(ComposerTest, ShowingAFrameDrawsItThenPresentsItUnderTheLock) {
  Init();
  g_presentedArtwork = &artwork_;
  g_seenPresents.clear();
  const uint32_t frames[] = {4, 131, 131, 0, 192};
  for (uint32_t frame : frames) ShowNeedleFrame(frame, RecordPresent);
  ASSERT_EQ(g_seenPresents.size(), std::size(frames));  // one present per call, repeats too
  for (size_t i = 0; i < std::size(frames); ++i) {
    EXPECT_EQ(g_seenPresents[i].frame, frames[i]) << i;
    EXPECT_TRUE(g_seenPresents[i].pictureDrawn) << i;
    EXPECT_TRUE(g_seenPresents[i].lockHeld) << i;
  }
  // The lock is free again afterwards.
  ASSERT_TRUE(PresentationLock().try_lock());
  PresentationLock().unlock();
  EXPECT_EQ(surface_, artwork_.ExpectedPicture(192));
  g_presentedArtwork = nullptr;
}

TEST(ComposerSwitchTest, GoesOnWithTheCurrentFrameOnTheOtherSetsSurface) {
  const MeterArtwork& once = BuiltInArtwork();
  const MeterArtwork& twice = BuiltInArtwork2x();
  std::vector<uint8_t> small(kFaceBytes, 0xAA);
  std::vector<uint8_t> large(kFaceGeometry2x.Bytes(), 0xAA);
  InitComposer(small.data(), once);
  ApplyNeedleFrame(131);
  struct Step {
    const MeterArtwork* artwork;
    std::vector<uint8_t>* surface;  // still holds what it showed when last used
    uint32_t nextFrame;
  };
  // Returning to a surface finds an outdated picture on it. In the second step the small one still
  // shows frame 131 while the current frame is 60, so the switch must produce frame 60 without
  // relying on what the buffer holds.
  const Step steps[] = {{&twice, &large, 60}, {&once, &small, 192}, {&twice, &large, 0}};
  for (const Step& step : steps) {
    const uint32_t kept = CurrentNeedleFrame();
    SwitchComposerArtwork(step.surface->data(), *step.artwork);
    EXPECT_EQ(CurrentNeedleFrame(), kept);
    EXPECT_EQ(MeterSurfacePixels(), step.surface->data());
    EXPECT_TRUE(*step.surface == fixtures::PictureWithFrame(*step.artwork, kept))
        << "frame " << kept << " on the " << step.artwork->Geometry().width << " wide face";
    // Moving on after the switch shows that the erase uses the new artwork's entries for the kept
    // frame, not those of the artwork left behind.
    ApplyNeedleFrame(step.nextFrame);
    EXPECT_TRUE(*step.surface == fixtures::PictureWithFrame(*step.artwork, step.nextFrame))
        << "frame " << step.nextFrame << " after the switch";
  }
}

}  // namespace
