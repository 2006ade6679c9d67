// SPDX-License-Identifier: MIT
// What the Qt shell needs of the Linux presenter (display/presenter.h) beyond the portable
// interface. The surface is a plain buffer. On X, the metering thread draws the changed part of
// the picture straight into the window; where that cannot be done (another platform, a window
// whose pixels are laid out otherwise) it only asks the UI thread for a repaint, which copies the
// changed part to the window; requests made before the UI thread gets to one make a single
// repaint. The paint handler draws what the system asks for.
#pragma once
#include <cstdint>

#include "display/presenter.h"

class QPainter;
class QRect;
class QWidget;

// Binds the presenter to the window that shows the meter (UI thread, before metering starts;
// nullptr unbinds after metering stopped). From then on it follows the window's native window
// as Qt creates and replaces it, and the device pixel ratio of the screen it is on. False when
// the metering thread's wake-up channel cannot be made (no descriptor left): the presenter
// then asks the UI thread through Qt's event queue instead, and says so once on stderr.
bool AttachPresenterWindow(QWidget* window);

// UI thread, from the window's paint handler: brings the picture up to date with the surface
// and copies the exposed part of it to the window.
void PaintMeter(QPainter& painter, const QRect& exposed);

// How many times the UI thread was woken to present (for tests).
uint64_t PresenterRepaintRequests();
// How many times the picture was copied to the window: needle moves, drawn directly or by the
// UI thread, and paint events (for tests).
uint64_t PresenterPresents();
