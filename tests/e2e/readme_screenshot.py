#!/usr/bin/python3
"""Takes the README's picture: the running Linux meter on a private display, fed a -14 dBFS
tone, with its context menu open. usage: readme_screenshot.py --program P --tools D --out PNG"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_linux_scenarios import Meter  # noqa: E402

MARGIN_PX = 12


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    with harness.Session("readme", args.tools, sources=(("swingarm_tone_a", "Studio Microphone"),)) as s:
        s.sources[0].sine(-14)
        meter = Meter(s, os.path.abspath(args.program))
        win = meter.main_window()
        s.xdotool("windowmove", win.id, 40, 30)
        meter.wait_placed()
        meter.wait_frame({130, 131}, "the needle at 0 VU")
        popup = meter.open_menu()
        frame = s.window(meter.main_window().id)
        left = frame.frame_x - MARGIN_PX
        top = frame.frame_y - MARGIN_PX
        right = max(frame.x + frame.width + frame.extents[1], popup.x + popup.width) + MARGIN_PX
        bottom = max(frame.y + frame.height + frame.extents[3], popup.y + popup.height) + MARGIN_PX
        shot = s.screenshot("root").crop(left, top, right - left, bottom - top)
        ppm = os.path.join(s.tmp, "shot.ppm")
        shot.save_ppm(ppm)
        harness.run(["convert", ppm, os.path.abspath(args.out)], s.env)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
