// SPDX-License-Identifier: MIT
#include "fonts.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <stdexcept>

namespace {

// Opens four faces from fixed paths with FreeType, wraps each one for cairo, and selects, measures
// or outlines text with them. Loading fills two tables indexed by the Typeface value and selection
// reads the cairo one, so LoadTypefaces has to run before SelectTypeface. Measuring and outlining
// take no face of their own: they use whatever was last selected on the same cairo context.
constexpr const char* kUrwDir = "/usr/share/fonts/opentype/urw-base35/";

struct FaceFile {
  Typeface face;
  const char* path;
};

const std::array<FaceFile, 4> kFaceFiles = {{
    {Typeface::kNumerals, "NimbusSans-Regular.otf"},
    {Typeface::kLetters, "NimbusSans-Bold.otf"},
    {Typeface::kScript, "Z003-MediumItalic.otf"},
    {Typeface::kSmallCaps, "NimbusSans-Regular.otf"},
}};

FT_Library g_library = nullptr;
std::array<FT_Face, kFaceFiles.size()> g_ft_faces{};
std::array<cairo_font_face_t*, kFaceFiles.size()> g_cairo_faces{};

// The enumerator's value is the table index, so the values must stay within 0 to 3 while the
// tables have four slots.
size_t IndexOf(Typeface face) { return static_cast<size_t>(face); }

}  // namespace

void LoadTypefaces() {
  if (FT_Init_FreeType(&g_library) != 0) throw std::runtime_error("FreeType did not start");
  for (const FaceFile& file : kFaceFiles) {
    const std::string path = std::string(kUrwDir) + file.path;
    FT_Face ft = nullptr;
    if (FT_New_Face(g_library, path.c_str(), 0, &ft) != 0) {
      throw std::runtime_error("cannot load font " + path + " (install fonts-urw-base35)");
    }
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING);
    if (cairo_font_face_status(cf) != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error("cairo cannot use font " + path);
    }
    g_ft_faces[IndexOf(file.face)] = ft;
    g_cairo_faces[IndexOf(file.face)] = cf;
  }
}

void ReleaseTypefaces() {
  // The cairo faces go first because each refers to the FT_Face it was made from, and FreeType is
  // closed last because it owns those. Every handle is nulled, so a second call does nothing.
  for (cairo_font_face_t*& cf : g_cairo_faces) {
    if (cf) cairo_font_face_destroy(cf);
    cf = nullptr;
  }
  for (FT_Face& ft : g_ft_faces) {
    if (ft) FT_Done_Face(ft);
    ft = nullptr;
  }
  if (g_library) FT_Done_FreeType(g_library);
  g_library = nullptr;
}

void SelectTypeface(cairo_t* cr, Typeface face, double size_px) {
  cairo_set_font_face(cr, g_cairo_faces[IndexOf(face)]);
  cairo_set_font_size(cr, size_px);
  cairo_font_options_t* options = cairo_font_options_create();
  // With hinting off for both outlines and metrics, shapes and advances scale in proportion to
  // size_px instead of snapping to whole pixels.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

InkBox MeasureText(cairo_t* cr, const std::string& utf8) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, utf8.c_str(), &e);
  return {e.x_bearing, e.y_bearing, e.width, e.height, e.x_advance};
}

void AddTextPath(cairo_t* cr, const std::string& utf8, double x, double y) {
  cairo_move_to(cr, x, y);
  cairo_text_path(cr, utf8.c_str());
}
