#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of where the Linux meter opens: stored positions that leave its caption
on no screen (it opens wholly on the screen, and the stored position is kept), positions from
which the caption can still be grabbed (it opens there as before), and a second monitor that is
unplugged between two runs and plugged in again (RANDR monitors over one Xvfb screen).

usage: test_linux_placement.py --program PATH --tools DIR SCENARIO
       test_linux_placement.py --list
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_linux_scenarios import (TONE_A, Meter, drag_window, read_settings,  # noqa: E402
                                  write_settings)

SCREEN_SIZE = (1024, 768)  # a laptop's screen
MONITOR = (1024, 768)      # each of two monitors side by side
X_OUTPUT = "screen"        # Xvfb's one output


def frame_rect(win):
    """The outer frame of a window: (left, top, right, bottom)."""
    left, right, top, bottom = win.extents
    return (win.x - left, win.y - top, win.x + win.width + right, win.y + win.height + bottom)


def check_inside(win, area, what):
    """The window's whole frame lies in `area`, (x, y, width, height)."""
    x, y, width, height = area
    left, top, right, bottom = frame_rect(win)
    assert x <= left and y <= top and right <= x + width and bottom <= y + height, \
        f"{what}: the frame at {(left, top, right, bottom)} is not all on {area}"


def stored_position(session):
    stored = read_settings(session)
    return stored["xpos"], stored["ypos"]


def scenario_unreachable_positions(session, program):
    """Stored positions from which no screen shows enough of the caption to grab it (the
    window manager would leave a corner of it, or a strip a few pixels wide): the window opens
    wholly on the screen, and closing without a move stores the old position again. From a
    position that shows enough of the caption the window opens where it was stored."""
    width, height = SCREEN_SIZE
    unreachable = [
        ("off the screen to the lower right", (5000, 4000)),
        ("far off to the left", (-2000, 300)),
        ("off the screen above", (300, -3000)),
        ("a 30 px strip at the left edge", (30 - 304, 300)),
        ("40 px of caption at the right edge", (width - 40, 300)),
        ("the caption below the bottom edge", (400, height + 5)),
    ]
    for i, (what, position) in enumerate(unreachable):
        write_settings(session, {"xpos": position[0], "ypos": position[1]})
        meter = Meter(session, proc=session.spawn(f"swingarm-{i}", [program]))
        check_inside(meter.wait_placed(), (0, 0, width, height), what)
        assert meter.close() == 0, what
        assert stored_position(session) == position, (what, read_settings(session))

    reachable = [
        ("partly off the left edge", (-150, 300)),
        ("120 px of caption at the right edge", (width - 120, 300)),
    ]
    for i, (what, position) in enumerate(reachable):
        write_settings(session, {"xpos": position[0], "ypos": position[1]})
        meter = Meter(session, proc=session.spawn(f"swingarm-kept-{i}", [program]))
        win = meter.wait_placed()
        assert (win.frame_x, win.frame_y) == position, (what, win.frame_x, win.frame_y)
        assert meter.close() == 0, what
        assert stored_position(session) == position, (what, read_settings(session))


def scenario_unplugged_monitor(session, program):
    """Two monitors side by side. The user moves the meter onto the right one and closes it;
    with that monitor unplugged, the next start shows the window wholly on the left one and,
    closed without a move, stores the old position again; with the monitor back, the third
    start opens on it, where the user had put it."""
    width, height = MONITOR
    left_monitor, right_monitor = (0, 0, width, height), (width, 0, width, height)
    session.set_monitor("LEFT", *left_monitor, output=X_OUTPUT)
    session.set_monitor("RIGHT", *right_monitor)
    assert session.monitors() == {"LEFT": left_monitor, "RIGHT": right_monitor}, \
        session.monitors()

    first = Meter(session, program)
    win = first.wait_placed()
    drag_window(session, win, width + 300, 200)
    harness.wait_until(lambda: first.main_window().frame_x >= width, 5.0,
                       "the window to reach the right monitor")
    moved = first.wait_placed()
    check_inside(moved, right_monitor, "moved by the user")
    assert first.close() == 0
    on_right = stored_position(session)
    assert on_right == (moved.frame_x, moved.frame_y), (on_right, moved)

    session.remove_monitor("RIGHT")
    second = Meter(session, proc=session.spawn("swingarm-unplugged", [program]))
    check_inside(second.wait_placed(), left_monitor, "the right monitor unplugged")
    assert second.close() == 0
    assert stored_position(session) == on_right, read_settings(session)

    session.set_monitor("RIGHT", *right_monitor)
    third = Meter(session, proc=session.spawn("swingarm-plugged", [program]))
    win = third.wait_placed()
    assert (win.frame_x, win.frame_y) == on_right, (win.frame_x, win.frame_y)
    assert third.close() == 0


SCENARIOS = {
    "unreachable_positions": (scenario_unreachable_positions, {}),
    "unplugged_monitor": (scenario_unplugged_monitor,
                          {"screen": f"{2 * MONITOR[0]}x{MONITOR[1]}x24"}),
}


if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,),
                                     "screen": "%dx%dx24" % SCREEN_SIZE})
