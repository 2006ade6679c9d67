// SPDX-License-Identifier: MIT
// What the Win32 shell needs of the GDI presenter (display/presenter.h) beyond the portable
// interface. The meter surface is a DIB section selected into a memory context only while it is
// copied to the window's own drawing context.
#pragma once
#include <windows.h>

#include "display/presenter.h"

// The context the presents copy to: the main window's own (class style CS_OWNDC).
void SetRendererWindowDc(HDC windowDc);
// The window's thread, from WM_PAINT: copies the whole surface to (0, 0) of the window context,
// under the presentation lock. Its copy is shown when the thread returns to its message loop.
void PaintMeter();
