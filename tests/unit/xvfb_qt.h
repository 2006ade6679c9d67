// SPDX-License-Identifier: MIT
// What the X tests' entry point set up.
#pragma once
#include <QPoint>

// The depth of the private X server's screen, in bits.
int XvfbDepth();
// Whether the display is monitors of several ratios (--xvfb-ratios): on the left one, of one
// device pixel per pixel, Qt's coordinates are the screen's; the next one has two device pixels
// per pixel, and the last two 1.25 and 1.75.
bool XvfbHasSeveralRatios();
// Where the monitor of two device pixels per pixel begins, in Qt's coordinates.
QPoint XvfbRatioTwoOrigin();
// Where the monitor of 1.25 or of 1.75 device pixels per pixel begins, in Qt's coordinates.
QPoint XvfbFractionalRatioOrigin(qreal ratio);
