// SPDX-License-Identifier: MIT
#include "output.h"

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

void MakeDirectories(const std::string& path) {
  std::error_code error;
  // A directory that already exists is no error here, so a repeated run passes.
  std::filesystem::create_directories(path, error);
  if (error) throw std::runtime_error("cannot create " + path + ": " + error.message());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the check after it also catches a failure that shows
  // only at the last write. A failed open ends up in the same check, because writing to an
  // unopened stream sets its error state.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {

// cairo's PNG writer stores no time or other varying data, so equal pixels give equal files.
void WriteSurfacePng(const std::string& path, cairo_surface_t* surface) {
  // The pixels were stored straight into the surface's memory, so cairo has to be told before it
  // reads them.
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  // The surface is released before the status is examined, so the throw below leaks nothing. The
  // caller hands over its reference and must not use the surface afterwards.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path + ": " + cairo_status_to_string(status));
  }
}

// cairo calls this with successive pieces of the PNG, so each piece is appended to the vector
// passed as closure.
cairo_status_t AppendToBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* CreateSurface(cairo_format_t format, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot create an image surface");
  }
  cairo_surface_flush(surface);
  return surface;
}

// The stride is counted in bytes and may exceed four times the width, so the row is found in bytes
// before the cast to pixels.
uint32_t* RowOf(cairo_surface_t* surface, int y) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  return reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) *
                                                cairo_image_surface_get_stride(surface));
}

}  // namespace

void WriteFacePng(const std::string& path, const std::vector<uint8_t>& bgr_bottom_up, int width,
                  int height) {
  cairo_surface_t* surface = CreateSurface(CAIRO_FORMAT_RGB24, width, height);
  for (int y = 0; y < height; ++y) {
    uint32_t* row = RowOf(surface, y);
    // The source's last row is the picture's top: with height 3, y = 0 reads row 2 and y = 2 reads
    // row 0.
    const uint8_t* src = bgr_bottom_up.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) * 3;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = src + static_cast<size_t>(x) * 3;
      row[x] = 0xFF000000U | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
  }
  WriteSurfacePng(path, surface);
}

std::vector<uint8_t> EncodeRgbaPng(const std::vector<uint8_t>& rgba, int width, int height) {
  cairo_surface_t* surface = CreateSurface(CAIRO_FORMAT_ARGB32, width, height);
  for (int y = 0; y < height; ++y) {
    uint32_t* row = RowOf(surface, y);
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
      // cairo keeps premultiplied colour; the PNG writer divides it out again.
      const uint32_t a = p[3];
      // Adding 127 rounds to the nearest value: c = 200 at a = 128 gives 25727 / 255 = 100. At a =
      // 0 every channel becomes 0, so the colour of fully transparent pixels is not kept.
      const auto pre = [a](uint8_t c) { return (uint32_t{c} * a + 127) / 255; };
      row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  std::vector<uint8_t> png;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendToBytes, &png);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("cannot make a PNG: ") + cairo_status_to_string(status));
  }
  return png;
}
