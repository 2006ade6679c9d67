// SPDX-License-Identifier: MIT
// The frame composer: one off-screen picture of the meter, the face with the needle at the
// current frame. Moving the needle restores the face under the old needle and draws the new one.
#pragma once
#include <cstdint>
#include <mutex>

#include "display/artwork.h"

// Starts composing on `surface` (artwork.Geometry().Bytes() bytes in the face's layout, owned by
// the caller: a DIB section's pixels on Windows, a plain buffer on Linux): copies the face in and
// draws frame 0 with the current frame set to 0.
void InitComposer(uint8_t* surface, const MeterArtwork& artwork);

// Goes on composing on another surface with another artwork (the meter drawn at another size:
// the same frames, each mark on the same one): copies its face in and draws the current frame
// on it. The current frame stays what it was. Under the presentation lock.
void SwitchComposerArtwork(uint8_t* surface, const MeterArtwork& artwork);

// Makes frame t (0..192) the one drawn on the surface: erase the current frame's bytes from the
// face, then write frame t's. Only one thread may call it at a time (the presentation lock).
void ApplyNeedleFrame(uint32_t t);

// The needle move of a metering tick: under the presentation lock, makes frame t the one drawn
// and calls present() to show it. The metering thread is the only one that moves the needle
// once metering runs, so it reads the current frame unlocked.
void ShowNeedleFrame(uint32_t t, void (*present)());

uint32_t CurrentNeedleFrame();
const uint8_t* MeterSurfacePixels();

// Held around the metering thread's apply-and-present pair and around the paint handler's
// present; never held while waiting for the other thread.
std::mutex& PresentationLock();
