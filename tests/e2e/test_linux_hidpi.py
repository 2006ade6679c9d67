#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the Linux meter on a screen of two device pixels per pixel
(QT_SCALE_FACTOR=2 on Xvfb): its client area is 608x384 and shows the artwork drawn at twice the
size, every needle frame identified exactly against that set (tools/frame_probe --scale 2).

usage: test_linux_hidpi.py --program PATH --tools DIR SCENARIO
       test_linux_hidpi.py --list
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402
from test_linux_scenarios import (DEFAULT_SCALE, TONE_A, Meter, choose_scale_20,  # noqa: E402
                                  read_settings)

SCALE_FACTOR = "2"
WIDTH, HEIGHT = 608, 384  # the meter's client area, in device pixels
# A 4K screen: at two device pixels per pixel Qt sees 1920x1080, room for the Scale submenu in
# one column.
SCREEN = "3840x2160x24"


class MeterAtTwice(Meter):
    """The program started with QT_SCALE_FACTOR=2; its picture is read against the 2x set."""

    def __init__(self, session, program):
        env = dict(session.env, QT_SCALE_FACTOR=SCALE_FACTOR)
        super().__init__(session, proc=session.spawn("swingarm", [program], env=env))

    def main_window(self, timeout=None):
        return self.session.wait_window(
            lambda w: w.pid == self.proc.pid and w.viewable and not w.override_redirect
            and "dialog" not in w.types and w.width == WIDTH and w.height == HEIGHT,
            f"the meter window at {WIDTH}x{HEIGHT}",
            self.STARTUP_TIMEOUT_S if timeout is None else timeout)

    def frame(self):
        """The needle frame shown, compared over the whole face with the 2x set, or None."""
        out = harness.run([self.session.tool("frame_probe"), "frame",
                           str(self.main_window().id), "--scale", "2"], self.session.env)
        return None if out.strip() == "none" else int(out)

    def wait_frame(self, accept, what, timeout=None, stable_for=harness.SETTLE_S):
        """Waits until the 2x frame shown lies in `accept` and has stayed there for
        stable_for seconds; returns it."""
        state = {"since": None, "last": None}

        def settled():
            frame = self.frame()
            state["last"] = frame
            if frame is None or frame not in accept:
                state["since"] = None
                return False
            state["since"] = state["since"] or time.monotonic()
            return time.monotonic() - state["since"] >= stable_for

        try:
            wait_until(settled, self.FRAME_TIMEOUT_S if timeout is None else timeout, what)
        except AssertionError as e:
            raise AssertionError(f"{e} (last 2x frame seen: {state['last']})") from None
        return state["last"]


def scenario_twice_the_size_levels(session, program):
    """At QT_SCALE_FACTOR=2 the client area is 608x384; silence rests the needle on frame 0 of
    the 2x set, and -14, -24 and -4 dBFS tones (0 VU = -14 dBFS) stand it on the frames the
    scale gives for them, each shown exactly as the 2x set draws it."""
    tone = session.sources[0]
    tone.silence()
    meter = MeterAtTwice(session, program)
    win = meter.main_window()
    assert (win.width, win.height) == (WIDTH, HEIGHT), (win.width, win.height)
    meter.wait_frame({0}, "the needle to rest in silence")
    for db in (-14, -24, -4):
        tone.sine(db)
        targets = harness.expected_sine_frames(db, DEFAULT_SCALE)
        meter.wait_frame(targets, f"{db} dBFS on frames {sorted(targets)} of the 2x set")
    tone.silence()
    meter.wait_frame({0}, "the needle back at rest")
    assert meter.close() == 0


def scenario_twice_the_size_menu(session, program):
    """At QT_SCALE_FACTOR=2 the context menu opens on the meter and its Scale submenu shows
    the mark on the default step; choosing "0VU = -20dBFS" there makes -20 dBFS read 0 VU on
    the 2x picture, and the choice is saved."""
    tone = session.sources[0]
    tone.sine(-20)
    meter = MeterAtTwice(session, program)
    choose_scale_20(session, meter)
    assert meter.close() == 0
    assert read_settings(session)["dbscale"] == 20, read_settings(session)


SCENARIOS = {
    "twice_the_size_levels": (scenario_twice_the_size_levels, {}),
    "twice_the_size_menu": (scenario_twice_the_size_menu, {}),
}


if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,), "screen": SCREEN})
