// SPDX-License-Identifier: MIT
// The presenter: owns the meter surface the composer draws on and shows it in the window. One
// implementation per platform (presenter_qt.cpp, presenter_win.cpp); what only one platform's
// shell needs of it is declared in presenter_qt.h or presenter_win.h.
#pragma once
#include <cstdint>

// Makes the surface (in the face's layout: kFaceBytes, or on Linux four times that where the
// screen shows the artwork at twice the size) and composes the face with the needle at rest.
// False when the surface cannot be had: the program then ends without a window. UI thread,
// before any window exists.
bool InitRenderer();
// Releases what InitRenderer made; each part only if it exists.
void ReleaseRenderer();

// Metering thread, under the presentation lock, after a needle move: shows the changed picture
// without ever waiting for the window's thread.
void PresentMeter();
