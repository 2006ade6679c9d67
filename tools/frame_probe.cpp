// SPDX-License-Identifier: MIT
// frame_probe: looks at the meter from outside, through the X server, for the end-to-end tests.
//
//   frame_probe frame WINDOW [-v] [--needle-area] [--scale 1|2]
//                                        needle frame shown in the window: 0..192, or "none"
//                                        when the picture is not exactly the face with one
//                                        needle frame (covered by a menu, half drawn, blank)
//   frame_probe watch WINDOW MS [STEP] [--needle-area] [--scale 1|2]
//                                        samples the frame for MS milliseconds, every STEP ms
//                                        (default 2): lines "<CLOCK_MONOTONIC ns> <frame>"
//   --needle-area compares only the rectangle that needle frames ever touch, so a menu opened
//   in a corner of the meter does not hide the needle from the probe.
//   --scale picks the artwork: 1 the 304x192 set, 2 the 608x384 one. Without it a window of
//   either size is compared with that set, and a larger one is searched for each in turn.
//   frame_probe dump WINDOW FILE         writes the window's picture as .png or .ppm
//   frame_probe windows                  every client and override-redirect window, one per
//                                        line, tab-separated: id map override x y w h pid type
//                                        states frame-extents(l,r,t,b) class title
//   frame_probe close WINDOW             asks the window manager to close the window, as the
//                                        close button does (_NET_CLOSE_WINDOW)
//
// WINDOW is an X window id (decimal or 0x hex) or "root". A window larger than the meter (a
// frame with decorations, a whole screen) is searched for the meter picture first.
// The comparison is exact, against the artwork built into the program: the expected picture
// for frame i is the face with frame i's bytes written over it (tools/frame_match.h).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "display/artwork.h"
#include "tools/frame_match.h"

namespace {

constexpr int kDefaultWatchStepMs = 2;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "frame_probe: %s\n", message.c_str());
  std::exit(2);
}

int g_lastXError = 0;
int RecordXError(Display*, XErrorEvent* e) {
  g_lastXError = e->error_code;
  return 0;
}

Window ParseWindow(Display* d, const char* text) {
  if (std::strcmp(text, "root") == 0) return DefaultRootWindow(d);
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || id == 0) Fail(std::string("bad window id ") + text);
  return static_cast<Window>(id);
}

// Number of the lowest bit set in mask, and the width of the run of set bits from there.
std::pair<int, int> DescribeMask(unsigned long mask) {
  int shift = 0;
  while (shift < 64 && !(mask & (1UL << shift))) ++shift;
  int bits = 0;
  while (shift + bits < 64 && (mask & (1UL << (shift + bits)))) ++bits;
  return {shift, bits};
}

uint8_t ExtractChannel(unsigned long pixel, std::pair<int, int> mask) {
  if (mask.second == 0) return 0;
  const unsigned long value = (pixel >> mask.first) & ((1UL << mask.second) - 1);
  if (mask.second >= 8) return static_cast<uint8_t>(value >> (mask.second - 8));
  return static_cast<uint8_t>(value * 255 / ((1UL << mask.second) - 1));
}

// The window's pixels as the server holds them now; false when the window cannot be read
// (gone, unmapped).
bool GrabWindow(Display* d, Window w, RgbImage* out) {
  XWindowAttributes attr;
  g_lastXError = 0;
  if (!XGetWindowAttributes(d, w, &attr) || g_lastXError != 0) return false;
  if (attr.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attr.width),
                            static_cast<unsigned>(attr.height), AllPlanes, ZPixmap);
  XSync(d, False);
  if (image == nullptr || g_lastXError != 0) {
    if (image != nullptr) XDestroyImage(image);
    return false;
  }
  const auto red = DescribeMask(image->red_mask);
  const auto green = DescribeMask(image->green_mask);
  const auto blue = DescribeMask(image->blue_mask);
  out->width = attr.width;
  out->height = attr.height;
  out->rgb.resize(static_cast<size_t>(attr.width) * static_cast<size_t>(attr.height) * 3);
  uint8_t* p = out->rgb.data();
  for (int y = 0; y < attr.height; ++y) {
    for (int x = 0; x < attr.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      *p++ = ExtractChannel(pixel, red);
      *p++ = ExtractChannel(pixel, green);
      *p++ = ExtractChannel(pixel, blue);
    }
  }
  XDestroyImage(image);
  return true;
}

// One identification from a fresh grab: the frame, or kNoFrame (also when unreadable).
int ProbeFrame(Display* d, Window w, const ArtworkSetMatcher& m, bool verbose) {
  RgbImage img;
  if (!GrabWindow(d, w, &img)) {
    if (verbose) std::fprintf(stderr, "frame_probe: window not viewable\n");
    return kNoFrame;
  }
  FrameMatch match;
  int set = -1;
  try {
    match = m.Match(img, &set);
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  if (verbose && !match.located) {
    std::fprintf(stderr, "frame_probe: no meter face in %dx%d\n", img.width, img.height);
  } else if (verbose && match.frame == kNoFrame) {
    const FaceGeometry g = m.GeometryOf(set);
    const std::string against = g.width == kFaceWidth ? "" : " (" + std::to_string(g.width) + "x" +
                                                                 std::to_string(g.height) + " artwork)";
    std::fprintf(stderr, "frame_probe: meter at %d,%d; nearest frame %d, %zu bytes differ%s\n",
                 match.atX, match.atY, match.nearest, match.differing, against.c_str());
  }
  return match.frame;
}

// The --scale argument: 1 or 2, otherwise -1.
long ParseScale(const char* text) {
  if (std::strcmp(text, "1") == 0) return 1;
  if (std::strcmp(text, "2") == 0) return 2;
  return -1;
}

// The artwork sets to compare with: both, or the one --scale names (0 for both).
ArtworkSetMatcher MakeMatcher(bool needleArea, long scale) {
  std::vector<const MeterArtwork*> sets;
  if (scale != 2) sets.push_back(&BuiltInArtwork());
  if (scale != 1) sets.push_back(&BuiltInArtwork2x());
  return ArtworkSetMatcher(sets, needleArea ? MatchArea::kNeedleArea : MatchArea::kWholeFace);
}

void PrintFrame(int frame) {
  if (frame == kNoFrame) std::printf("none\n");
  else std::printf("%d\n", frame);
}

int64_t ReadMonotonicNs() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) Fail("clock_gettime failed");
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int RunWatch(Display* d, Window w, const ArtworkSetMatcher& m, long durationMs, long stepMs) {
  const int64_t end = ReadMonotonicNs() + durationMs * 1000000;
  for (int64_t now = ReadMonotonicNs(); now < end; now = ReadMonotonicNs()) {
    const int frame = ProbeFrame(d, w, m, false);
    std::printf("%lld %s\n", static_cast<long long>(now),
                frame == kNoFrame ? "none" : std::to_string(frame).c_str());
    std::fflush(stdout);
    const int64_t next = now + stepMs * 1000000;
    const int64_t wait = next - ReadMonotonicNs();
    if (wait > 0) {
      timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
      nanosleep(&ts, nullptr);
    }
  }
  return 0;
}

// --- picture files -------------------------------------------------------------------------

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t n) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void AppendBigEndian32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void AppendPngChunk(std::vector<uint8_t>* png, const char* type, const std::vector<uint8_t>& data) {
  AppendBigEndian32(png, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png->insert(png->end(), body.begin(), body.end());
  AppendBigEndian32(png, UpdateCrc32(0, body.data(), body.size()));
}

// A PNG with uncompressed (stored) deflate blocks: large, but needs no compression library.
std::vector<uint8_t> EncodePng(const RgbImage& img) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < img.height; ++y) {
    raw.push_back(0);  // filter: none
    const uint8_t* row = img.Pixel(0, y);
    raw.insert(raw.end(), row, row + img.width * 3);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  constexpr size_t kMaxStored = 65535;
  for (size_t pos = 0; pos < raw.size() || pos == 0; pos += kMaxStored) {
    const size_t n = std::min(kMaxStored, raw.size() - pos);
    z.push_back(pos + n >= raw.size() ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n & 0xFF));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n & 0xFF));
    z.push_back(static_cast<uint8_t>((~n >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
    if (raw.empty()) break;
  }
  uint32_t a = 1, b = 0;  // Adler-32
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  AppendBigEndian32(&z, (b << 16) | a);

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  AppendBigEndian32(&header, static_cast<uint32_t>(img.width));
  AppendBigEndian32(&header, static_cast<uint32_t>(img.height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  AppendPngChunk(&png, "IHDR", header);
  AppendPngChunk(&png, "IDAT", z);
  AppendPngChunk(&png, "IEND", {});
  return png;
}

std::vector<uint8_t> EncodePpm(const RgbImage& img) {
  const std::string header = "P6\n" + std::to_string(img.width) + " " +
                             std::to_string(img.height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), img.rgb.begin(), img.rgb.end());
  return out;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int RunDump(Display* d, Window w, const std::string& path) {
  RgbImage img;
  if (!GrabWindow(d, w, &img)) Fail("window not viewable");
  const std::vector<uint8_t> bytes = EndsWith(path, ".png") ? EncodePng(img) : EncodePpm(img);
  FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot create " + path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if ((f != stdout && std::fclose(f) != 0) || (f == stdout && std::fflush(f) != 0) || !ok) {
    Fail("cannot write " + path);
  }
  return 0;
}

// --- window list -----------------------------------------------------------------------------

std::vector<unsigned long> ReadCardinals(Display* d, Window w, const char* property, Atom type) {
  Atom actualType;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  g_lastXError = 0;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 1024, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::string ReadText(Display* d, Window w, const char* property, Atom type) {
  Atom actualType;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 4096, False, type, &actualType,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

// "_NET_WM_WINDOW_TYPE_POPUP_MENU" -> "popup_menu"
std::string ShortAtomName(Display* d, Atom atom, const char* prefix) {
  char* name = XGetAtomName(d, atom);
  if (name == nullptr) return "?";
  std::string s = name;
  XFree(name);
  if (s.rfind(prefix, 0) == 0) s = s.substr(std::strlen(prefix));
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string JoinAtoms(Display* d, const std::vector<unsigned long>& atoms, const char* prefix) {
  if (atoms.empty()) return "-";
  std::string s;
  for (unsigned long a : atoms) {
    if (!s.empty()) s += ",";
    s += ShortAtomName(d, static_cast<Atom>(a), prefix);
  }
  return s;
}

std::string Sanitize(std::string s) {
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\0') c = ' ';
  }
  return s;
}

void PrintWindow(Display* d, Window w, const XWindowAttributes& attr) {
  const Window root = DefaultRootWindow(d);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
  const auto pid = ReadCardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
  const auto types = ReadCardinals(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  const auto states = ReadCardinals(d, w, "_NET_WM_STATE", XA_ATOM);
  auto extents = ReadCardinals(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  extents.resize(4, 0);
  std::string wmClass = ReadText(d, w, "WM_CLASS", XA_STRING);
  std::replace(wmClass.begin(), wmClass.end(), '\0', '.');
  if (!wmClass.empty() && wmClass.back() == '.') wmClass.pop_back();
  std::string title = ReadText(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  if (title.empty()) title = ReadText(d, w, "WM_NAME", AnyPropertyType);
  const char* map = attr.map_state == IsViewable ? "viewable"
                    : attr.map_state == IsUnviewable ? "unviewable" : "unmapped";
  std::printf("0x%lx\t%s\t%d\t%d\t%d\t%d\t%d\t%ld\t%s\t%s\t%lu,%lu,%lu,%lu\t%s\t%s\n", w, map,
              attr.override_redirect ? 1 : 0, x, y, attr.width, attr.height,
              pid.empty() ? -1L : static_cast<long>(pid[0]),
              JoinAtoms(d, types, "_NET_WM_WINDOW_TYPE_").c_str(),
              JoinAtoms(d, states, "_NET_WM_STATE_").c_str(), extents[0], extents[1], extents[2],
              extents[3], wmClass.empty() ? "-" : Sanitize(wmClass).c_str(),
              Sanitize(title).c_str());
}

// Client windows (those with WM_CLASS) anywhere below the root, and override-redirect windows
// at the top (menus, tooltips), in stacking order from the bottom.
void ListWindows(Display* d, Window w, int depth) {
  Window root, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  g_lastXError = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(d, children[i], &attr)) continue;
    const bool hasClass = !ReadText(d, children[i], "WM_CLASS", XA_STRING).empty();
    if (hasClass || (depth == 0 && attr.override_redirect && attr.map_state == IsViewable)) {
      PrintWindow(d, children[i], attr);
    }
    if (!hasClass && depth < 3) ListWindows(d, children[i], depth + 1);
  }
  if (children != nullptr) XFree(children);
}

int RunClose(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // source: a pager or other direct user action
  if (!XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                  &e)) {
    Fail("XSendEvent failed");
  }
  XSync(d, False);
  return g_lastXError == 0 ? 0 : 1;
}

void PrintUsage() {
  std::fprintf(stderr,
               "usage: frame_probe frame WINDOW [-v] [--needle-area] [--scale 1|2] |\n"
               "       watch WINDOW MS [STEP_MS] [--needle-area] [--scale 1|2] |\n"
               "       dump WINDOW FILE.png|FILE.ppm|- | windows | close WINDOW\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  bool verbose = false, needleArea = false;
  long scale = 0;  // both sets
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-v") verbose = true;
    else if (a == "--needle-area") needleArea = true;
    else if (a == "--scale" && i + 1 < argc) scale = ParseScale(argv[++i]);
    else args.push_back(a);
  }
  if (scale < 0) {
    PrintUsage();
    return 2;
  }
  if (args.empty()) {
    PrintUsage();
    return 2;
  }
  const std::string& mode = args[0];
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) Fail("cannot open display");
  XSetErrorHandler(RecordXError);
  int rc = 2;
  if (mode == "windows" && args.size() == 1) {
    ListWindows(d, DefaultRootWindow(d), 0);
    rc = 0;
  } else if (mode == "frame" && args.size() == 2) {
    const ArtworkSetMatcher matcher = MakeMatcher(needleArea, scale);
    PrintFrame(ProbeFrame(d, ParseWindow(d, args[1].c_str()), matcher, verbose));
    rc = 0;
  } else if (mode == "watch" && (args.size() == 3 || args.size() == 4)) {
    const ArtworkSetMatcher matcher = MakeMatcher(needleArea, scale);
    const long step = args.size() == 4 ? std::strtol(args[3].c_str(), nullptr, 10)
                                       : kDefaultWatchStepMs;
    rc = RunWatch(d, ParseWindow(d, args[1].c_str()), matcher,
                  std::strtol(args[2].c_str(), nullptr, 10), std::max(1L, step));
  } else if (mode == "dump" && args.size() == 3) {
    rc = RunDump(d, ParseWindow(d, args[1].c_str()), args[2]);
  } else if (mode == "close" && args.size() == 2) {
    rc = RunClose(d, ParseWindow(d, args[1].c_str()));
  } else {
    PrintUsage();
  }
  XCloseDisplay(d);
  return rc;
}
