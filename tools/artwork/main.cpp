// SPDX-License-Identifier: MIT
// artwork_gen --out <repository root>
// Renders the meter face, the 193 needle frames, the preview and the mark table, at the face's
// size and at twice that size, and the icons into the source tree. The same sources give the
// same bytes on every run.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/scale.h"
#include "dial_geometry.h"
#include "face.h"
#include "fonts.h"
#include "frames.h"
#include "icon.h"
#include "output.h"

namespace {

constexpr uint32_t kPreviewFrame = 131;  // 0 VU

std::string DescribeMarks(const std::vector<ScaleMark>& marks) {
  std::string text =
      "# Scale marks on the face: reading (VU), needle frame the scale table shows for it,\n"
      "# the needle angle of that frame (degrees, -90 straight up), long or short mark.\n";
  for (const ScaleMark& m : marks) {
    char line[96];
    std::snprintf(line, sizeof line, "%+.1f %u %.1f %s\n", static_cast<double>(m.reading), m.frame,
                  m.angle_deg, m.labelled ? "long" : "short");
    text += line;
  }
  return text;
}

// One artwork set at `scale` raster pixels per design pixel, its files named with `suffix`
// ("" or "@2x"): the face, the needle frames, the preview and the mark table.
void GenerateMeter(const std::string& root, int scale, const std::string& suffix) {
  const std::string dir = root + "/display/artwork";
  MakeDirectories(dir);
  const Raster raster = FaceRaster(scale);
  const std::vector<ScaleMark> marks = BuildScaleMarks();
  const FaceScene scene = PaintFaceScene(raster, marks);
  const std::vector<uint8_t> face = RenderFaceBytes(scene);

  std::vector<uint8_t> needles;
  size_t fewest = SIZE_MAX, most = 0;
  for (uint32_t frame = 0; frame < kNeedleFrameCount; ++frame) {
    const std::vector<uint8_t> picture = RenderNeedleBytes(scene, face, frame);
    const std::vector<uint32_t> entries = ListChangedBytes(face, picture);
    CheckFrame(raster, entries, frame);
    fewest = std::min(fewest, entries.size() - 1);
    most = std::max(most, entries.size() - 1);
    for (uint32_t e : entries) {
      for (int shift = 0; shift < 32; shift += 8) needles.push_back(static_cast<uint8_t>(e >> shift));
    }
    if (frame == kPreviewFrame) {
      WriteFacePng(dir + "/preview" + suffix + ".png", picture, raster.width, raster.height);
    }
  }
  WriteBytes(dir + "/face" + suffix + ".bgr", face);
  WriteBytes(dir + "/needles" + suffix + ".bin", needles);
  WriteText(dir + "/marks" + suffix + ".txt", DescribeMarks(marks));
  std::printf("face%s.bgr %zu bytes; needles%s.bin %zu bytes, %zu..%zu entries per frame\n",
              suffix.c_str(), face.size(), suffix.c_str(), needles.size(), fewest, most);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) root = argv[i + 1];
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: %s --out <repository root>\n", argv[0]);
    return 2;
  }
  try {
    LoadTypefaces();
    GenerateMeter(root, 1, "");
    GenerateMeter(root, 2, "@2x");  // for screens of two device pixels per pixel
    GenerateIcons(root);
    ReleaseTypefaces();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "artwork_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
