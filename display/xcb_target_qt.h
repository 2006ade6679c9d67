// SPDX-License-Identifier: MIT
// Drawing straight into a Qt window's X window over Qt's own xcb connection, from any thread
// (xcb is thread-safe): one image request per present, no reply awaited.
#pragma once
#include <xcb/xcb.h>

#include <cstdint>

class QWindow;

// An X window that takes the presenter's pixels as they are: 32 bits each, 0xFFRRGGBB in the
// machine's byte order, rows packed one after another.
struct XcbTarget {
  xcb_connection_t* connection = nullptr;  // Qt's; null when there is no target
  xcb_window_t window = XCB_NONE;
  xcb_gcontext_t gc = XCB_NONE;  // made for this target, freed by CloseXcbTarget
  uint8_t depth = 0;             // 24 or 32
};

// Makes `window`'s native window a target for pictures of up to `maxWidth` x `maxHeight`
// pixels, in the window's device pixels (the caller sees that its picture has as many pixels
// as the window). False, with `target` left empty, when the program is not on xcb, the window
// has no native window, its pixels are laid out otherwise, or one picture would not fit in a
// request. UI thread (it waits for the server's answers).
bool OpenXcbTarget(QWindow& window, uint16_t maxWidth, uint16_t maxHeight, XcbTarget* target);

// Frees the target's graphics context and empties it. Safe on an empty target and after the
// window is gone.
void CloseXcbTarget(XcbTarget* target);

// Sends `width` x `height` packed pixels to (x, y) of the window and flushes the connection.
// False when the connection has failed.
bool PutXcbPixels(const XcbTarget& target, int16_t x, int16_t y, uint16_t width,
                  uint16_t height, const uint32_t* pixels);
