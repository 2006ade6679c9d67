#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the Linux meter on screens of more than one device pixel per pixel.

At two (QT_SCALE_FACTOR=2 on Xvfb) its client area is 608x384 and shows the artwork drawn at twice
the size, every needle frame identified exactly against that set (tools/frame_probe --scale 2).
At 1.25, 1.5 and 1.75, set by QT_SCALE_FACTOR or by Xft.dpi in the X resources (as desktops at
125 %, 150 % and 175 % set it), no artwork set has the window's pixels: there the picture shown
after the needle swung must be the one a fresh start shows, pixel for pixel.

usage: test_linux_hidpi.py --program PATH --tools DIR SCENARIO
       test_linux_hidpi.py --list
"""

import os
import sys
import time
from dataclasses import dataclass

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


# --- fractional ratios -------------------------------------------------------------------------

BASE_DPI = 96  # the X resources' Xft.dpi at one device pixel per pixel
SWING_DB = -4    # +10 VU: the needle stands at the right end, frame 192, having swept every mark
MIDDLE_DB = -17  # -3 VU: frame 85, a needle standing across the middle of the scale


@dataclass(frozen=True)
class Ratio:
    """A screen of `ratio` device pixels per pixel, told to Qt by QT_SCALE_FACTOR or by the
    X resources' Xft.dpi."""
    ratio: float
    by: str  # "scale_factor" or "xft_dpi"

    @property
    def size(self):
        return round(304 * self.ratio), round(192 * self.ratio)

    def dpi(self):
        return round(BASE_DPI * self.ratio)


def set_xft_dpi(session, dpi):
    """Puts `Xft.dpi: dpi` in the X resources of the session's display, as xrdb -merge would
    for a desktop's scale setting (Qt reads them from the root window when it starts)."""
    harness.run(["xprop", "-root", "-format", "RESOURCE_MANAGER", "8s", "-set",
                 "RESOURCE_MANAGER", f"Xft.dpi:\t{dpi}\n"], session.env)


class MeterAtRatio(harness.MeterProcess):
    """The program on a screen of a fractional ratio, seen as the pictures it shows."""

    STARTUP_TIMEOUT_S = Meter.STARTUP_TIMEOUT_S

    def __init__(self, session, program, ratio):
        env = dict(session.env)
        if ratio.by == "scale_factor":
            env["QT_SCALE_FACTOR"] = f"{ratio.ratio:g}"
        self.size = ratio.size
        super().__init__(session, proc=session.spawn("swingarm", [program], env=env))

    def main_window(self, timeout=None):
        width, height = self.size
        return self.session.wait_window(
            lambda w: w.pid == self.proc.pid and w.viewable and not w.override_redirect
            and "dialog" not in w.types and w.width == width and w.height == height,
            f"the meter window at {width}x{height}",
            self.STARTUP_TIMEOUT_S if timeout is None else timeout)

    def still_picture(self, what, unlike=None):
        """The window's picture once the needle stands still, elsewhere than in the picture
        `unlike` when given."""
        return self.session.still_picture(self.main_window().id, what, self.FRAME_TIMEOUT_S,
                                          unlike=unlike)


def picture_difference(a, b):
    """None when the pictures are equal; else how many pixels differ, where, and by how much."""
    if (a.width, a.height) != (b.width, b.height):
        return f"sizes differ: {a.width}x{a.height} and {b.width}x{b.height}"
    differing, largest = 0, 0
    box = [a.width, a.height, -1, -1]
    for i in range(0, len(a.rgb), 3):
        step = max(abs(a.rgb[i + c] - b.rgb[i + c]) for c in range(3))
        if step:
            differing += 1
            largest = max(largest, step)
            x, y = (i // 3) % a.width, (i // 3) // a.width
            box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    if not differing:
        return None
    return (f"{differing} pixels differ, by up to {largest} of 255, within "
            f"({box[0]},{box[1]})-({box[2]},{box[3]})")


def fresh_picture(session, program, ratio, db, at_rest, what):
    """The picture a fresh start of the program shows once the needle stands on `db`, away
    from where it rests (`at_rest`)."""
    session.sources[0].sine(db)
    meter = MeterAtRatio(session, program, ratio)
    meter.main_window()
    picture = meter.still_picture(what, unlike=at_rest)
    assert meter.close() == 0
    return picture


def scenario_fractional_swings(session, program, ratio):
    """On a screen of a fractional ratio the window has the ratio's pixels, and what it shows
    depends only on where the needle stands: after swings to the right end and to the middle
    and back, the picture at rest is a fresh start's at rest, and the picture on each tone is a
    fresh start's on that tone, pixel for pixel."""
    if ratio.by == "xft_dpi":
        set_xft_dpi(session, ratio.dpi())
    tone = session.sources[0]
    tone.silence()
    meter = MeterAtRatio(session, program, ratio)
    win = meter.main_window()
    assert (win.width, win.height) == ratio.size, (win.width, win.height)
    at_rest = meter.still_picture("the picture at rest after the start")
    seen = {}  # dB -> the first picture on that tone
    for db in (SWING_DB, MIDDLE_DB, SWING_DB):
        tone.sine(db)
        on_tone = meter.still_picture(f"the needle to stand on {db} dBFS", unlike=at_rest)
        if db in seen:
            difference = picture_difference(on_tone, seen[db])
            assert difference is None, f"{db} dBFS after another swing: {difference}"
        seen.setdefault(db, on_tone)
        tone.silence()
        rested = meter.still_picture(f"the needle to rest after {db} dBFS", unlike=on_tone)
        difference = picture_difference(rested, at_rest)
        assert difference is None, f"at rest after {db} dBFS: {difference}"
    assert meter.close() == 0
    for db, on_tone in seen.items():
        fresh = fresh_picture(session, program, ratio, db, at_rest,
                              f"a fresh start on {db} dBFS")
        difference = picture_difference(on_tone, fresh)
        assert difference is None, f"on {db} dBFS, against a fresh start: {difference}"


SCENARIOS = {
    "twice_the_size_levels": (scenario_twice_the_size_levels, {}),
    "twice_the_size_menu": (scenario_twice_the_size_menu, {}),
}
for _ratio in (Ratio(r, by) for r in (1.25, 1.5, 1.75) for by in ("scale_factor", "xft_dpi")):
    SCENARIOS[f"fractional_{_ratio.ratio:g}_{_ratio.by}".replace(".", "_")] = (
        lambda session, program, ratio=_ratio: scenario_fractional_swings(session, program,
                                                                          ratio), {})


if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,), "screen": SCREEN})
