#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Takes the README's pictures: the running Linux meter on a private display, fed a -14 dBFS
tone, with its context menu open; with --scale 2 on a 4K screen at QT_SCALE_FACTOR=2, where it
draws the artwork at twice the size.
usage: readme_screenshot.py --program P --tools D --out PNG [--scale 2]"""

import argparse
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_linux_hidpi import SCREEN as SCREEN_2X, MeterAtTwice  # noqa: E402
from test_linux_scenarios import Meter  # noqa: E402

MARGIN_PX = 12


def save_png(image, path):
    """Writes an RGB picture as a PNG (Python's zlib; no image tools needed)."""
    rows = b"".join(b"\0" + image.rgb[y * image.width * 3:(y + 1) * image.width * 3]
                    for y in range(image.height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 2, 0, 0, 0)  # 8-bit RGB
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--scale", type=int, choices=(1, 2), default=1)
    args = parser.parse_args()
    twice = args.scale == 2
    options = {"screen": SCREEN_2X} if twice else {}
    with harness.Session("readme", args.tools, sources=(("swingarm_tone_a", "Studio Microphone"),),
                         **options) as s:
        s.sources[0].sine(-14)
        program = os.path.abspath(args.program)
        meter = MeterAtTwice(s, program) if twice else Meter(s, program)
        win = meter.main_window()
        s.xdotool("windowmove", win.id, 40 * args.scale, 30 * args.scale)
        meter.wait_placed()
        meter.wait_frame({130, 131}, "the needle at 0 VU")
        popup = meter.open_menu()
        frame = s.window(meter.main_window().id)
        margin = MARGIN_PX * args.scale
        left = frame.frame_x - margin
        top = frame.frame_y - margin
        right = max(frame.x + frame.width + frame.extents[1], popup.x + popup.width) + margin
        bottom = max(frame.y + frame.height + frame.extents[3], popup.y + popup.height) + margin
        save_png(s.screenshot("root").crop(left, top, right - left, bottom - top),
                 os.path.abspath(args.out))
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
