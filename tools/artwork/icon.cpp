// SPDX-License-Identifier: MIT
#include "icon.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "canvas.h"
#include "ico_writer.h"
#include "output.h"

namespace {

// Draws one loudspeaker in a 256-unit square and delivers it as a multi-image .ico, a set of PNGs
// and an SVG. Each size is drawn afresh with line widths suited to it, not shrunk from a larger
// picture. For bitmaps, RenderIcon draws on an enlarged surface and averages the samples into
// straight colour and alpha, from which the image makers derive palette indices, masks or RGBA
// bytes. The SVG receives the same drawing through a stream and then has its ids renumbered.
// GenerateIcons runs all of this and writes the results under the given root.
constexpr double kDesignUnits = 256.0;  // the drawing's coordinate space, one side of the icon
// Applies to each axis, so a pixel averages 16 samples and a 16 px icon is drawn on a 64 px
// surface.
constexpr int kSupersample = 4;

// Shapes, in design units.
constexpr double kBoxLeft = 18.0, kBoxRight = 70.0, kBoxTop = 94.0, kBoxBottom = 162.0;
constexpr double kBoxCorner = 9.0;
constexpr double kConeMouthX = 124.0, kConeMouthTop = 40.0, kConeMouthBottom = 216.0;
constexpr double kRimHalfWidth = 7.0, kRimOverhang = 6.0;
constexpr double kWaveCentreX = 126.0, kWaveCentreY = 128.0;
constexpr double kWaveSpanDeg = 44.0;

struct IconStyle {
  bool flat;            // few plain colours, for the 16-colour images
  int waves;            // 3, or 2 where the picture is tiny
  double outline;       // design units
  double wave_stroke;   // design units
};

// Line widths have a minimum in design units and another in pixels, whichever is larger. At 16 px
// one pixel is 16 units, so the outline is 16 and the wave stroke 28.8; at 256 px the minimums of
// 7 and 17 win. Tiny icons get two waves because three, with radii 36 apart, would leave gaps of
// 7.2 units, less than half a pixel.
IconStyle StyleFor(int size_px, bool flat) {
  const double units_per_px = kDesignUnits / size_px;
  return {flat, size_px <= 16 ? 2 : 3, std::max(7.0, 1.0 * units_per_px),
          std::max(17.0, 1.8 * units_per_px)};
}

void SetColour(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r / 255, c.g / 255, c.b / 255); }

// Fills the current path with a top-to-bottom or left-to-right gradient, or flat.
void FillShaded(cairo_t* cr, const IconStyle& style, Rgb flat, Rgb from, Rgb to, double x0,
                double y0, double x1, double y1) {
  if (style.flat) {
    SetColour(cr, flat);
    // Both branches preserve the path, because StrokeOutline then draws the border along that same
    // path.
    cairo_fill_preserve(cr);
    return;
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(x0, y0, x1, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, from.r / 255, from.g / 255, from.b / 255);
  cairo_pattern_add_color_stop_rgb(p, 1, to.r / 255, to.g / 255, to.b / 255);
  cairo_set_source(cr, p);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(p);
}

// Uses the path that FillShaded left in place. cairo_stroke clears it, so the next shape starts
// with an empty path.
void StrokeOutline(cairo_t* cr, const IconStyle& style) {
  SetColour(cr, style.flat ? Rgb{0, 0, 0} : Rgb{26, 28, 33});
  cairo_set_line_width(cr, style.outline);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// Parts are painted back to front: the cone overlaps the housing and the rim covers the cone's
// mouth, so changing the order changes what shows.
void DrawLoudspeaker(cairo_t* cr, const IconStyle& style) {
  // The magnet housing.
  AddRoundedRect(cr, kBoxLeft, kBoxTop, kBoxRight, kBoxBottom, kBoxCorner);
  FillShaded(cr, style, Rgb{128, 128, 128}, Rgb{112, 117, 127}, Rgb{48, 51, 58}, 0, kBoxTop, 0,
             kBoxBottom);
  StrokeOutline(cr, style);
  // The cone, flaring to the right.
  cairo_move_to(cr, kBoxRight - 2, kBoxTop + 4);
  cairo_line_to(cr, kConeMouthX, kConeMouthTop);
  cairo_line_to(cr, kConeMouthX, kConeMouthBottom);
  cairo_line_to(cr, kBoxRight - 2, kBoxBottom - 4);
  cairo_close_path(cr);
  // Both y values are equal here, so the shading runs left to right along the cone, while the
  // housing and the rim are shaded from top to bottom.
  FillShaded(cr, style, Rgb{192, 192, 192}, Rgb{226, 230, 236}, Rgb{128, 135, 146}, kBoxRight, 0,
             kConeMouthX, 0);
  StrokeOutline(cr, style);
  // The rim of the cone.
  AddRoundedRect(cr, kConeMouthX - kRimHalfWidth, kConeMouthTop - kRimOverhang,
                kConeMouthX + kRimHalfWidth, kConeMouthBottom + kRimOverhang, kRimHalfWidth);
  FillShaded(cr, style, Rgb{0, 0, 0}, Rgb{84, 88, 96}, Rgb{30, 32, 37}, 0, kConeMouthTop, 0,
             kConeMouthBottom);
  StrokeOutline(cr, style);

  // The sound waves.
  const std::vector<double> radii = style.waves == 2 ? std::vector<double>{52, 100}
                                                     : std::vector<double>{44, 80, 116};
  // The widest wave, with radius 116 and half of a 17-unit stroke, reaches x = 126 + 116 + 8.5 =
  // 250.5. That leaves little room before the edge at 256, so larger radii or strokes would soon
  // be cut off.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, style.wave_stroke);
  for (double r : radii) {
    // cairo_arc joins itself with a line to an existing current point, so each wave needs an empty
    // path.
    cairo_new_path(cr);
    cairo_arc(cr, kWaveCentreX, kWaveCentreY, r, Radians(-kWaveSpanDeg), Radians(kWaveSpanDeg));
    if (style.flat) {
      SetColour(cr, Rgb{0, 0, 255});
    } else {
      cairo_pattern_t* p = cairo_pattern_create_linear(0, kWaveCentreY - r, 0, kWaveCentreY + r);
      cairo_pattern_add_color_stop_rgb(p, 0, 0.40, 0.72, 1.00);
      cairo_pattern_add_color_stop_rgb(p, 1, 0.10, 0.36, 0.82);
      cairo_set_source(cr, p);
      // The context holds its own reference to the pattern, so it can be released here although
      // the stroke that uses it comes later.
      cairo_pattern_destroy(p);
    }
    cairo_stroke(cr);
  }
}

// A picture with straight (not premultiplied) colour: colour 0..255, alpha 0..1; top-down rows.
struct IconPicture {
  int size;
  std::vector<Rgb> colour;
  std::vector<double> alpha;
};

IconPicture RenderIcon(int size_px, bool flat) {
  const int fine = size_px * kSupersample;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fine, fine);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot create an icon surface");
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, fine / kDesignUnits, fine / kDesignUnits);
  DrawLoudspeaker(cr, StyleFor(size_px, flat));
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("icon drawing failed");
  cairo_destroy(cr);
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(surface);

  const unsigned char* data = cairo_image_surface_get_data(surface);
  // cairo chooses the row length, so rows are addressed by its stride and not by width * 4.
  const int stride = cairo_image_surface_get_stride(surface);
  IconPicture picture{size_px, {}, {}};
  const double samples = kSupersample * kSupersample;
  for (int y = 0; y < size_px; ++y) {
    for (int x = 0; x < size_px; ++x) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < kSupersample; ++sy) {
        // An ARGB32 pixel is one 32-bit word in the machine's byte order, so reading whole words
        // makes the shifts below valid on any byte order.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y * kSupersample + sy) * stride);
        for (int sx = 0; sx < kSupersample; ++sx) {
          const uint32_t p = row[x * kSupersample + sx];
          a += (p >> 24) & 0xFF;
          r += (p >> 16) & 0xFF;
          g += (p >> 8) & 0xFF;
          b += p & 0xFF;
        }
      }
      const double alpha = a / (255.0 * samples);
      picture.alpha.push_back(alpha);
      // Dividing by the summed alpha undoes the premultiplication. If 8 of 16 samples are opaque
      // red, a and r are both 2040: alpha is 2040 / 4080 = 0.5 and red comes back as 255, not 128.
      // Empty pixels take black to avoid dividing by zero.
      picture.colour.push_back(a > 0 ? Rgb{r * 255 / a, g * 255 / a, b * 255 / a} : Rgb{});
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

uint32_t PackRgb(const Rgb& c) {
  return (uint32_t{ToByte(c.r)} << 16) | (uint32_t{ToByte(c.g)} << 8) | ToByte(c.b);
}

// Channel 0 is red, 1 green and 2 blue, with shifts of 16, 8 and 0.
int Channel(uint32_t rgb, int channel) { return static_cast<int>((rgb >> (16 - 8 * channel)) & 0xFF); }

// Palette index nearest to rgb among palette[first..].
uint8_t NearestEntry(const std::vector<uint32_t>& palette, size_t first, size_t count, uint32_t rgb) {
  size_t best = first;
  long best_distance = -1;
  for (size_t i = first; i < first + count; ++i) {
    long d = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const long diff = Channel(palette[i], ch) - Channel(rgb, ch);
      d += diff * diff;
    }
    // The negative start value makes the first entry win at once, and the strict comparison keeps
    // the lowest index on a tie. The result is an index into the whole palette, not relative to
    // first.
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return static_cast<uint8_t>(best);
}

constexpr double kOpaqueFromAlpha = 0.5;  // paletted images: more covered than this is drawn

// Positions in this table are the pixel values stored in the image, and CheckImage demands exactly
// 16 entries for 4 bits.
const std::vector<uint32_t> kSixteenColours = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

IconImage MakeSixteenColourImage(int size_px) {
  const IconPicture picture = RenderIcon(size_px, true);
  IconImage image{size_px, 4, kSixteenColours, {}, {}};
  for (size_t i = 0; i < picture.alpha.size(); ++i) {
    const bool opaque = picture.alpha[i] > kOpaqueFromAlpha;
    image.transparent.push_back(opaque ? 0 : 1);
    // See-through pixels get index 0, black, because Windows combines the colour bitmap with the
    // masked background by XOR, and only black leaves the background as it was.
    image.pixels.push_back(opaque ? NearestEntry(kSixteenColours, 0, 16, PackRgb(picture.colour[i])) : 0);
  }
  return image;
}

// Median cut: splits the colours into at most `count` groups along their widest channel and
// takes each group's mean.
std::vector<uint32_t> MedianCutPalette(const std::vector<uint32_t>& colours, size_t count) {
  std::vector<std::vector<uint32_t>> boxes = {colours};
  const auto widest = [](const std::vector<uint32_t>& box, int* channel) {
    // Starting below zero means a channel is chosen even when the range is 0; on a tie the earlier
    // channel stays.
    int best = -1;
    for (int ch = 0; ch < 3; ++ch) {
      int lo = 255, hi = 0;
      for (uint32_t c : box) {
        lo = std::min(lo, Channel(c, ch));
        hi = std::max(hi, Channel(c, ch));
      }
      if (hi - lo > best) {
        best = hi - lo;
        *channel = ch;
      }
    }
    return best;
  };
  while (boxes.size() < count) {
    size_t pick = 0;
    int pick_channel = 0, pick_range = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      int channel = 0;
      // A box with one entry cannot be split, so it counts as range 0 and is never picked.
      const int range = boxes[i].size() > 1 ? widest(boxes[i], &channel) : 0;
      if (range > pick_range) {
        pick = i;
        pick_range = range;
        pick_channel = channel;
      }
    }
    // Every box now holds a single distinct colour, so the palette may come out smaller than
    // count.
    if (pick_range == 0) break;
    std::vector<uint32_t>& box = boxes[pick];
    std::sort(box.begin(), box.end(), [pick_channel](uint32_t a, uint32_t b) {
      const int ca = Channel(a, pick_channel), cb = Channel(b, pick_channel);
      // Ties are broken by the whole colour value, so the order, and with it the palette, does not
      // depend on how std::sort treats equal elements.
      return ca != cb ? ca < cb : a < b;
    });
    // A picked box has at least two entries, so neither half is empty: five entries split into two
    // and three. Repeated colours stay in the box, so areas with many pixels weigh more in the
    // split.
    std::vector<uint32_t> upper(box.begin() + static_cast<ptrdiff_t>(box.size() / 2), box.end());
    // The box must be cut down before push_back, which may move the vectors and leave this
    // reference dangling.
    box.resize(box.size() / 2);
    boxes.push_back(std::move(upper));
  }
  std::vector<uint32_t> palette;
  for (const std::vector<uint32_t>& box : boxes) {
    // Only an input without colours leaves an empty box; the palette is then empty too, and the
    // mean avoids dividing by zero.
    if (box.empty()) continue;
    std::array<double, 3> sum{};
    for (uint32_t c : box) {
      for (int ch = 0; ch < 3; ++ch) sum[static_cast<size_t>(ch)] += Channel(c, ch);
    }
    const double n = static_cast<double>(box.size());
    // The mean is rounded per channel: 0x000000 and 0x000003 average to 1.5 in blue and give
    // 0x000002.
    palette.push_back(PackRgb(Rgb{sum[0] / n, sum[1] / n, sum[2] / n}));
  }
  return palette;
}

IconImage MakeTwoHundredFiftySixColourImage(int size_px) {
  const IconPicture picture = RenderIcon(size_px, false);
  std::vector<uint32_t> opaque;
  for (size_t i = 0; i < picture.alpha.size(); ++i) {
    // Only pixels that will be drawn shape the palette; faint edge pixels would waste entries on
    // colours nobody sees.
    if (picture.alpha[i] > kOpaqueFromAlpha) opaque.push_back(PackRgb(picture.colour[i]));
  }
  // Entry 0 stays black for the see-through pixels.
  const std::vector<uint32_t> cut = MedianCutPalette(opaque, 255);
  // The palette has 256 entries however few colours the cut returned, because CheckImage insists
  // on that number for 8 bits.
  IconImage image{size_px, 8, std::vector<uint32_t>(256, 0), {}, {}};
  std::copy(cut.begin(), cut.end(), image.palette.begin() + 1);
  for (size_t i = 0; i < picture.alpha.size(); ++i) {
    const bool is_opaque = picture.alpha[i] > kOpaqueFromAlpha;
    image.transparent.push_back(is_opaque ? 0 : 1);
    // The search starts at entry 1 and stops after the cut's colours, so a drawn pixel never lands
    // on the reserved entry or on the unused black ones at the end.
    image.pixels.push_back(is_opaque ? NearestEntry(image.palette, 1, cut.size(), PackRgb(picture.colour[i])) : 0);
  }
  return image;
}

IconImage MakeTrueColourImage(int size_px) {
  const IconPicture picture = RenderIcon(size_px, false);
  IconImage image{size_px, 32, {}, {}, {}};
  for (size_t i = 0; i < picture.alpha.size(); ++i) {
    const uint8_t a = ToByte(picture.alpha[i] * 255.0);
    // Where alpha rounds to 0 the colour is cleared, so invisible pixels are all stored as four
    // zero bytes.
    const Rgb c = a > 0 ? picture.colour[i] : Rgb{};
    image.pixels.insert(image.pixels.end(), {ToByte(c.r), ToByte(c.g), ToByte(c.b), a});
    // The mask serves readers that ignore alpha. Exactly half coverage gives 127.5, which rounds
    // to 128 and counts as drawn.
    image.transparent.push_back(a < 128 ? 1 : 0);
  }
  return image;
}

// The mask is dropped here, as the PNG carries the alpha channel itself.
std::vector<uint8_t> EncodeTrueColourPng(int size_px) {
  return EncodeRgbaPng(MakeTrueColourImage(size_px).pixels, size_px, size_px);
}

// Explorer's large icons and high-resolution screens take the 256 px image; Windows keeps it
// as a PNG, the same file as the desktop icon of that size.
IconImage MakeLargePngImage() {
  constexpr int kLargeIconPx = 256;
  IconImage image{kLargeIconPx, 32, {}, {}, {}, {}};
  // A non-empty png makes EncodeIco store these bytes unchanged; size and depth are still needed
  // for the check and the directory entry.
  image.png = EncodeTrueColourPng(kLargeIconPx);
  return image;
}

constexpr int kHicolorSizes[] = {16, 32, 48, 64, 128, 256};
// Named after the desktop id; the PNGs keep the program's name and are renamed when installed.
constexpr const char* kScalableIconName = "io.github.quillon.Swingarm.svg";

// cairo hands over the document in pieces, so each call appends to the string passed as the
// closure.
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// cairo names each drawing group after a counter of every surface the process has made, so the
// names would change with whatever the generator drew before; number them in order of
// appearance instead.
std::string NumberSurfaceIdsInOrder(const std::string& svg) {
  // Matches both the definition of an id and the references to it, so both receive the same new
  // number and the links keep working.
  static const std::regex kSurfaceId("(id=\"|#)surface([0-9]+)");
  std::map<std::string, std::string> renamed;
  std::string out;
  auto last = svg.cbegin();
  for (std::sregex_iterator it(svg.begin(), svg.end(), kSurfaceId), end; it != end; ++it) {
    const std::smatch& m = *it;
    // emplace leaves an existing entry alone and reports whether the number is new. The size
    // already includes the new entry, so numbering starts at 1: ids 57, 60, 57 become 1, 2, 1.
    auto [entry, added] = renamed.emplace(m[2].str(), "");
    if (added) entry->second = std::to_string(renamed.size());
    out.append(last, m[0].first);
    out += m[1].str() + "surface" + entry->second;
    last = m[0].second;
  }
  // Copies what follows the last match, or the whole text when there was none.
  out.append(last, svg.cend());
  return out;
}

// The 256-unit drawing of the largest PNG, as an SVG document of 256x256 pixels.
std::string RenderScalableIcon() {
  std::string svg;
  cairo_surface_t* surface =
      cairo_svg_surface_create_for_stream(AppendToString, &svg, kDesignUnits, kDesignUnits);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot create an SVG surface");
  }
  cairo_svg_surface_restrict_to_version(surface, CAIRO_SVG_VERSION_1_1);
  cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
  cairo_t* cr = cairo_create(surface);
  // At this size one unit is one pixel, which gives the same outline of 7 and wave stroke of 17 as
  // the 256 px PNG.
  DrawLoudspeaker(cr, StyleFor(static_cast<int>(kDesignUnits), false));
  // The drawing status has to be read before the context is destroyed.
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  // Finishing writes the rest of the document into svg, so only after this is the text complete
  // and the surface's status final.
  cairo_surface_finish(surface);
  const cairo_status_t written = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (drawn != CAIRO_STATUS_SUCCESS || written != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("the scalable icon failed");
  }
  return NumberSurfaceIdsInOrder(svg);
}

}  // namespace

void GenerateIcons(const std::string& root) {
  MakeDirectories(root + "/res");
  // EncodeIco keeps this order, so the 32 px sixteen-colour image becomes the first directory
  // entry.
  const std::vector<IconImage> images = {
      MakeSixteenColourImage(32),           MakeSixteenColourImage(16),
      MakeTwoHundredFiftySixColourImage(48), MakeTwoHundredFiftySixColourImage(32),
      MakeTwoHundredFiftySixColourImage(16), MakeTrueColourImage(48),
      MakeTrueColourImage(32),               MakeTrueColourImage(16),
      MakeLargePngImage(),
  };
  WriteBytes(root + "/res/swingarm.ico", EncodeIco(images));

  for (int size : kHicolorSizes) {
    const std::string dir = root + "/res/icons/hicolor/" + std::to_string(size) + "x" +
                            std::to_string(size) + "/apps";
    // Each size has its own directory, which must exist before the file is written into it.
    MakeDirectories(dir);
    WriteBytes(dir + "/swingarm.png", EncodeTrueColourPng(size));
  }
  const std::string scalable = root + "/res/icons/hicolor/scalable/apps";
  MakeDirectories(scalable);
  WriteText(scalable + "/" + kScalableIconName, RenderScalableIcon());
}
