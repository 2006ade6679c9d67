// The renderer and presenter of the Linux program: the meter surface is a plain buffer; the
// metering thread only asks the window for a repaint, which the UI thread makes by copying
// the changed part straight to the window; the paint handler draws what the system asks for.
#pragma once
#include <cstdint>

class QPainter;
class QRect;
class QWidget;

// Allocates the surface, composes the face with the needle at rest and reads the counter
// frequency. False when the surface cannot be had. UI thread, before any window exists.
bool InitRenderer();
void ReleaseRenderer();
int64_t RendererCounterFrequency();

// Binds the presenter to the window that shows the meter (UI thread, before metering starts;
// nullptr unbinds after metering stopped). False when the repaint channel cannot be made.
bool AttachPresenterWindow(QWidget* window);

// Metering thread, under the presentation lock: asks for a repaint without waiting. Requests
// made before the UI thread gets to it make a single repaint.
void PresentMeter();

// UI thread, from the window's paint handler: brings the picture up to date with the surface
// and copies the exposed part of it to the window.
void PaintMeter(QPainter& painter, const QRect& exposed);

// How many repaint requests reached the window (for tests).
uint64_t PresenterRepaintRequests();
// How many times the picture was copied to the window: needle moves and paint events (for
// tests).
uint64_t PresenterPresents();
