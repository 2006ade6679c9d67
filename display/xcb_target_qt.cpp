// SPDX-License-Identifier: MIT
#include "display/xcb_target_qt.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>

namespace {

// Borrows Qt's xcb connection to put 32-bit pixels into a window without Qt's painting.
// OpenXcbTarget questions the server and refuses unless the caller's pixels can go out
// unconverted; only then does it create a graphics context, the one server resource a target owns.
// PutXcbPixels repeats none of those checks, so it needs a target that OpenXcbTarget filled and a
// picture within the maximum size given there. CloseXcbTarget frees the context and leaves the
// connection to Qt.
constexpr uint8_t kBitsPerTargetPixel = 32;
constexpr uint32_t kRedMask = 0xFF0000u;
constexpr uint32_t kGreenMask = 0x00FF00u;
constexpr uint32_t kBlueMask = 0x0000FFu;
constexpr uint32_t kPutImageHeaderBytes = 24;
constexpr uint32_t kBytesPerRequestUnit = 4;

xcb_connection_t* QtConnection() {
  // The native interface is null when Qt runs on another platform plugin, so that case and a
  // missing application both end as a null connection.
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                 : nullptr;
  return x11 != nullptr ? x11->connection() : nullptr;
}

// The server reads image bytes in the order this machine stores a 32-bit value.
bool ServerTakesOurByteOrder(const xcb_setup_t& setup) {
  constexpr xcb_image_order_t ours =
      Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
  return setup.image_byte_order == ours;
}

// Images of this depth are 32 bits a pixel, rows padded to 32 bits (so packed rows fit).
bool HasPackedPixmapFormat(const xcb_setup_t& setup, uint8_t depth) {
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(&setup); f.rem != 0;
       xcb_format_next(&f)) {
    if (f.data->depth == depth) {
      // With a 32-bit pad a row of 3 pixels takes 12 bytes, already a multiple of 4, so no gap
      // separates it from the next row.
      return f.data->bits_per_pixel == kBitsPerTargetPixel &&
             f.data->scanline_pad == kBitsPerTargetPixel;
    }
  }
  return false;
}

// The depth of `visual` when it is a true-colour visual with 8 bits of red, green and blue at
// 0xRRGGBB; 0 otherwise.
uint8_t DepthOfRgbVisual(const xcb_setup_t& setup, xcb_visualid_t visual) {
  for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(&setup); s.rem != 0;
       xcb_screen_next(&s)) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem != 0;
         xcb_depth_next(&d)) {
      for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem != 0;
           xcb_visualtype_next(&v)) {
        if (v.data->visual_id != visual) continue;
        const bool rgb = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                         v.data->red_mask == kRedMask && v.data->green_mask == kGreenMask &&
                         v.data->blue_mask == kBlueMask;
        return rgb ? d.data->depth : 0;
      }
    }
  }
  return 0;
}

bool QueryWindowVisual(xcb_connection_t* connection, xcb_window_t window,
                       xcb_visualid_t* visual) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), &error);
  // xcb allocates the error and the reply with malloc and leaves both to the caller; freeing a
  // null error does nothing.
  std::free(error);
  if (reply == nullptr) return false;
  *visual = reply->visual;
  std::free(reply);
  return true;
}

bool FitsInOneRequest(xcb_connection_t* connection, uint16_t width, uint16_t height) {
  // Computed in 64 bits because two 16-bit sides times 4 can pass 32 bits. A 304x192 picture needs
  // 24 + 233472 = 233496 bytes, which is 58374 request units.
  const uint64_t bytes = kPutImageHeaderBytes + uint64_t{width} * height * 4;
  return bytes <= uint64_t{xcb_get_maximum_request_length(connection)} * kBytesPerRequestUnit;
}

bool MakeGc(xcb_connection_t* connection, xcb_window_t window, xcb_gcontext_t* gc) {
  *gc = xcb_generate_id(connection);
  const uint32_t noExposures = 0;  // a put never reports exposures; ask for none anyway
  // The checked form waits for the server, so a refusal is seen here instead of turning up later
  // among the events Qt reads.
  xcb_generic_error_t* error = xcb_request_check(
      connection,
      xcb_create_gc_checked(connection, *gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures));
  if (error == nullptr) return true;
  std::free(error);
  *gc = XCB_NONE;
  return false;
}

}  // namespace

bool OpenXcbTarget(QWindow& window, uint16_t maxWidth, uint16_t maxHeight, XcbTarget* target) {
  *target = XcbTarget{};
  xcb_connection_t* connection = QtConnection();
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) return false;
  // Tested before winId(), which would otherwise create the native window itself.
  if (window.handle() == nullptr) return false;
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_setup_t* setup = xcb_get_setup(connection);
  xcb_visualid_t visual = 0;
  if (setup == nullptr || !ServerTakesOurByteOrder(*setup)) return false;
  if (!QueryWindowVisual(connection, id, &visual)) return false;
  const uint8_t depth = DepthOfRgbVisual(*setup, visual);
  // A depth of 0, meaning an unsuitable visual, is turned away here too.
  if ((depth != 24 && depth != 32) || !HasPackedPixmapFormat(*setup, depth)) return false;
  if (!FitsInOneRequest(connection, maxWidth, maxHeight)) return false;
  xcb_gcontext_t gc = XCB_NONE;
  // Made last, so no earlier return has a context to free.
  if (!MakeGc(connection, id, &gc)) return false;
  *target = XcbTarget{connection, id, gc, depth};
  return true;
}

void CloseXcbTarget(XcbTarget* target) {
  if (target->connection != nullptr && target->gc != XCB_NONE) {
    xcb_free_gc(target->connection, target->gc);
    xcb_flush(target->connection);  // a failed connection has nothing left to free
  }
  *target = XcbTarget{};
}

bool PutXcbPixels(const XcbTarget& target, int16_t x, int16_t y, uint16_t width,
                  uint16_t height, const uint32_t* pixels) {
  const uint32_t bytes = uint32_t{width} * height * 4;
  xcb_put_image(target.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, target.window, target.gc, width,
                height, x, y, 0, target.depth, bytes, reinterpret_cast<const uint8_t*>(pixels));
  // A positive result means only that the request was written out. An error the server raises for
  // it, such as a window already destroyed, comes back later as an event on the connection.
  return xcb_flush(target.connection) > 0;
}
