// SPDX-License-Identifier: MIT
// The type faces of the lettering, loaded from fixed Debian font files so that every run sets the
// same outlines (no font matching, no hinting).
#pragma once
#include <cairo.h>

#include <string>

enum class Typeface {
  kNumerals,     // scale numerals
  kLetters,      // the VU letters
  kScript,       // the legend below the scale
  kSmallCaps,    // the corner lettering
};

// Loads every face; throws std::runtime_error naming the missing file.
void LoadTypefaces();
void ReleaseTypefaces();

// Selects the face at `size_px` (em size in user units) with unhinted outlines.
void SelectTypeface(cairo_t* cr, Typeface face, double size_px);

struct InkBox {
  double x = 0.0;  // ink left edge relative to the pen position
  double y = 0.0;  // ink top edge relative to the baseline (negative above it)
  double width = 0.0;
  double height = 0.0;
  double advance = 0.0;
};

// Ink extents of text in the face selected on cr.
InkBox MeasureText(cairo_t* cr, const std::string& utf8);

// Adds the outlines of text with its pen at (x, y) on the baseline to the current path.
void AddTextPath(cairo_t* cr, const std::string& utf8, double x, double y);
