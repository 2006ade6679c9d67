#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Linux program as the .deb installs it: the package's payload is unpacked (dpkg-deb -x)
into a temporary root and that swingarm runs on a private X display and audio server. It
reports the package's version, its needle stands exactly on frame 131 for a -14 dBFS tone at
the default calibration, its window's WM_CLASS is the packaged desktop file's StartupWMClass,
and it closes cleanly, saving its settings.

usage: test_package.py --deb PATH --version X.Y.Z --tools DIR
"""

import argparse
import configparser
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

DESKTOP_ID = "io.github.quillon.Swingarm"
DEFAULT_SCALE = 14
TONE_DBFS = -14
TONE_FRAME = 131  # where the scale puts -14 dBFS at calibration 14


class Meter(harness.MeterProcess):
    NEEDLE_AREA = True

    def stored_settings(self):
        path = os.path.join(self.session.config_dir, "Quillon", "Swingarm3.conf")
        return harness.read_settings_file(path)


def startup_wm_class(root):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(os.path.join(root, "usr", "share", "applications", f"{DESKTOP_ID}.desktop"))
    return parser["Desktop Entry"]["StartupWMClass"]


def scenario(session, root, version):
    program = os.path.join(root, "usr", "bin", "swingarm")
    assert os.access(program, os.X_OK), f"the package has no {program}"
    assert harness.run([program, "--version"], session.env) == f"swingarm {version}\n"

    assert harness.expected_sine_frames(TONE_DBFS, DEFAULT_SCALE) == {TONE_FRAME}
    session.sources[0].sine(TONE_DBFS)
    meter = Meter(session, session.spawn("swingarm", [program]))
    meter.wait_frame({TONE_FRAME}, f"the needle on frame {TONE_FRAME} at {TONE_DBFS} dBFS")

    wm_class = meter.main_window().wm_class.split(".")
    assert wm_class[-1] == startup_wm_class(root), \
        f"WM_CLASS {wm_class} does not match StartupWMClass={startup_wm_class(root)}"

    stored = meter.close_and_read()
    assert stored.get("dbscale") == DEFAULT_SCALE, stored


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--tools", required=True)
    args = parser.parse_args()
    if not os.path.isfile(args.deb):
        raise harness.HarnessError(f"{args.deb} not built (the package_build test builds it)")
    root = tempfile.mkdtemp(prefix="swingarm-deb-root-")
    try:
        subprocess.run(["dpkg-deb", "-x", args.deb, root], check=True, timeout=60)
        harness.run_in_session(harness.Session("package_deb", args.tools), "package_deb",
                               lambda session: scenario(session, root, args.version))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
