// SPDX-License-Identifier: MIT
#include "display/composer.h"

#include <cstring>

#include "core/scale.h"

namespace {

uint8_t* g_surface = nullptr;
const MeterArtwork* g_artwork = nullptr;
uint32_t g_currentFrame = kNeedleRestFrame;
std::mutex g_presentationLock;

}  // namespace

void InitComposer(uint8_t* surface, const MeterArtwork& artwork) {
  g_surface = surface;
  g_artwork = &artwork;
  std::memcpy(g_surface, artwork.FacePixels(), artwork.Geometry().Bytes());
  g_currentFrame = kNeedleRestFrame;
  ApplyNeedleFrame(kNeedleRestFrame);
}

void SwitchComposerArtwork(uint8_t* surface, const MeterArtwork& artwork) {
  g_surface = surface;
  g_artwork = &artwork;
  std::memcpy(g_surface, artwork.FacePixels(), artwork.Geometry().Bytes());
  // The new face holds no needle: drawing the current frame over it from itself erases
  // nothing and writes the frame's bytes.
  const uint32_t frame = g_currentFrame;
  for (const uint32_t* entry = artwork.NeedleFrame(frame); *entry != 0; ++entry) {
    g_surface[NeedleEntryOffset(*entry)] = NeedleEntryValue(*entry);
  }
}

void ApplyNeedleFrame(uint32_t t) {
  const uint8_t* face = g_artwork->FacePixels();
  // Erase before drawing, so that where both frames touch a byte the new frame's value stays.
  for (const uint32_t* entry = g_artwork->NeedleFrame(g_currentFrame); *entry != 0; ++entry) {
    const uint32_t offset = NeedleEntryOffset(*entry);
    g_surface[offset] = face[offset];
  }
  for (const uint32_t* entry = g_artwork->NeedleFrame(t); *entry != 0; ++entry) {
    g_surface[NeedleEntryOffset(*entry)] = NeedleEntryValue(*entry);
  }
  g_currentFrame = t;
}

void ShowNeedleFrame(uint32_t t, void (*present)()) {
  std::lock_guard<std::mutex> lock(g_presentationLock);
  ApplyNeedleFrame(t);
  present();
}

uint32_t CurrentNeedleFrame() { return g_currentFrame; }

const uint8_t* MeterSurfacePixels() { return g_surface; }

std::mutex& PresentationLock() { return g_presentationLock; }
