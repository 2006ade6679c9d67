// SPDX-License-Identifier: MIT
// What the X tests' entry point set up.
#pragma once
#include <QPoint>

// The depth of the private X server's screen, in bits.
int XvfbDepth();
// Whether the display is two monitors (--xvfb-ratios): on the left one, of one device pixel
// per pixel, Qt's coordinates are the screen's; the right one has two device pixels per pixel.
bool XvfbHasTwoRatios();
// Where the right monitor begins, in Qt's coordinates.
QPoint XvfbRatioTwoOrigin();
