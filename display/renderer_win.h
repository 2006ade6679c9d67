// The GDI presenter: the meter surface is a DIB section selected into a memory context only while
// it is copied to the window's own drawing context.
#pragma once
#include <windows.h>

#include <cstdint>

// Reads the counter frequency, creates the memory context and the 304x192x24 bottom-up DIB
// section, and starts the composer on its pixels (face plus the resting needle). False on
// failure; the program then ends without a window.
bool InitRenderer();
// The counter frequency read by InitRenderer (counts per second; 0: no counter).
int64_t RendererCounterFrequency();
// The context PresentMeter copies to: the main window's own (class style CS_OWNDC).
void SetRendererWindowDc(HDC windowDc);
// Copies the whole surface to (0, 0) of the window context. Callers hold the presentation lock.
void PresentMeter();
// PresentMeter for the metering thread, which also pushes the copy to the screen at once
// (see ShowDrawingNow in renderer_win.cpp). Never called on the window's thread, whose copy is
// shown when it returns to its message loop.
void PresentMeterFromMeteringThread();
// Deletes the surface, then the memory context; each only if it exists.
void ReleaseRenderer();
