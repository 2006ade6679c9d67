#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the Linux meter's device list: sources plugged in and out while it
runs, a source kept by its name across a changed list, and a list longer than the screen.

usage: test_linux_devices.py [--server pulseaudio|pipewire] --program PATH --tools DIR SCENARIO
       test_linux_devices.py [--server pulseaudio|pipewire] --list
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import title_for, wait_until  # noqa: E402
from test_linux_scenarios import (DEFAULT_SCALE, TONE_A, TONE_B, Meter,  # noqa: E402
                                  always_on_top_position, device_index, device_item_position,
                                  device_labels, expected_layout, read_settings,
                                  scale_item_position, settings_path)

# A source plugged in while the meter runs is in the menu this soon.
LISTED_WITHIN_S = 1.0
ALPHA = ("swingarm_alpha", "Alpha")
BRAVO = ("swingarm_bravo", "Bravo")
CHARLIE = ("swingarm_charlie", "Charlie")
DELTA = ("swingarm_delta", "Delta")
SMALL_SCREEN = (640, 480)
EXTRA_SOURCES = 60


def menu_rows(meter):
    """The context menu's rows, read from its picture; the menu is closed again."""
    rows = meter.read_menu(meter.open_menu())
    meter.session.key("Escape")
    meter.wait_no_popups()
    return rows


def stored_device_name(session):
    """The device name the settings file holds, or None."""
    with open(settings_path(session)) as f:
        for line in f:
            if line.startswith("devicename="):
                return line.split("=", 1)[1].strip().strip('"')
    return None


def scenario_plugged_while_running(session, program):
    """A source plugged in while the meter runs is in the menu within a second and can be
    chosen; unplugged while metered, it leaves the menu, no entry is marked and the needle
    rests; plugged in again, it is marked and metered again."""
    a = session.sources[0]
    a.sine(-14)
    meter = Meter(session, program)
    meter.wait_frame(harness.expected_sine_frames(-14, DEFAULT_SCALE), "the needle on tone A")
    count = len(device_labels(session))
    rows = menu_rows(meter)
    assert harness.menu_layout(rows) == expected_layout(count), harness.menu_layout(rows)

    b = session.add_source(*TONE_B)
    b.sine(-20)
    time.sleep(LISTED_WITHIN_S)
    rows = menu_rows(meter)
    assert harness.menu_layout(rows) == expected_layout(count + 1), \
        f"{LISTED_WITHIN_S} s after a source was plugged in the menu reads " \
        f"{harness.menu_layout(rows)}, not {expected_layout(count + 1)}"

    index_b = device_index(session, b.name)
    meter.choose(*["Down"] * device_item_position(index_b), "Return")
    wait_until(lambda: meter.main_window().title == title_for(b.description), 5.0,
               "the title to name the new source")
    meter.wait_frame(harness.expected_sine_frames(-20, DEFAULT_SCALE), "the needle on tone B")
    rows = menu_rows(meter)
    assert harness.marked_items(rows) == [1 + index_b], harness.marked_items(rows)

    b.unload()
    meter.wait_frame({0}, "the needle at rest once its source is gone")
    time.sleep(LISTED_WITHIN_S)
    rows = menu_rows(meter)
    assert harness.menu_layout(rows) == expected_layout(count), \
        f"the unplugged source is still listed: {harness.menu_layout(rows)}"
    assert harness.marked_items(rows) == [], f"marks {harness.marked_items(rows)}"
    assert meter.main_window().title == title_for(b.description)

    b.load()
    meter.wait_frame(harness.expected_sine_frames(-20, DEFAULT_SCALE),
                     "the needle on tone B once it is back")
    time.sleep(LISTED_WITHIN_S)
    rows = menu_rows(meter)
    assert harness.menu_layout(rows) == expected_layout(count + 1), harness.menu_layout(rows)
    assert harness.marked_items(rows) == [1 + device_index(session, b.name)], \
        harness.marked_items(rows)
    assert meter.close() == 0
    assert stored_device_name(session) == b.name


def scenario_reordered_list(session, program):
    """Charlie, chosen among Alpha, Bravo and Charlie, is opened at the next start although one
    source went and another came meanwhile: the title names it and the needle follows its
    tone."""
    alpha, bravo, charlie = session.sources
    alpha.sine(-6)
    bravo.sine(-6)
    charlie.sine(-20)
    meter = Meter(session, program)
    index = device_index(session, charlie.name)
    meter.choose(*["Down"] * device_item_position(index), "Return")
    wait_until(lambda: meter.main_window().title == title_for(charlie.description), 5.0,
               "the title to name Charlie")
    assert meter.close() == 0
    assert read_settings(session)["device"] == index

    alpha.unload()
    delta = session.add_source(*DELTA)
    delta.sine(-6)
    assert device_index(session, charlie.name) != index, "the list did not move"

    meter = Meter(session, program)
    wait_until(lambda: meter.main_window().title, 5.0, "a title")
    assert meter.main_window().title == title_for(charlie.description), \
        f"after the list changed the meter opened {meter.main_window().title!r}"
    meter.wait_frame(harness.expected_sine_frames(-20, DEFAULT_SCALE), "the needle on Charlie")
    charlie.sine(-10)
    meter.wait_frame(harness.expected_sine_frames(-10, DEFAULT_SCALE),
                     "the needle following Charlie")
    assert meter.close() == 0
    assert read_settings(session)["device"] == device_index(session, charlie.name)
    assert stored_device_name(session) == charlie.name


def scroll_to_end(meter, popup):
    """Turns the mouse wheel over the menu until its picture stops changing."""
    session = meter.session
    session.move_mouse(popup.x + popup.width // 2, popup.y + popup.height // 2)
    last = None
    for _ in range(20):
        for _ in range(10):
            session.click(5)
        picture = meter.wait_painted(popup).rgb
        if picture == last:
            return meter.read_menu(popup)
        last = picture
    raise AssertionError("the menu kept scrolling")


def click_row(meter, popup, row):
    meter.session.click(1, popup.x + popup.width // 2, popup.y + (row.top + row.bottom) // 2)


def scenario_long_list(session, program):
    """With sixty sources more on a small screen, the menu stays on the screen, and every entry,
    Scale and Always on Top are reached with the keyboard and with the mouse (the menu
    scrolls)."""
    for i in range(EXTRA_SOURCES):  # each sink's monitor is a source
        session.add_sink(f"extra{i:02d}", f"Extra-{i:02d}")
    labels = device_labels(session)
    assert len(labels) > EXTRA_SOURCES
    meter = Meter(session, program)
    width, height = SMALL_SCREEN
    popup = meter.open_menu()
    assert popup.x >= 0 and popup.y >= 0 and popup.x + popup.width <= width and \
        popup.y + popup.height <= height, f"the menu {popup} leaves the {width}x{height} screen"
    assert popup.width < width // 2, f"the menu spreads over {popup.width} pixels: columns"
    session.key("Escape")
    meter.wait_no_popups()

    # The keyboard: down the whole list to Always on Top and to Scale.
    session.sources[0].sine(-14)
    meter.wait_frame(harness.expected_sine_frames(-14, DEFAULT_SCALE), "the needle on tone A")
    meter.choose(*["Down"] * always_on_top_position(len(labels)), "Return")
    wait_until(lambda: "above" in meter.main_window().states, 5.0, "always on top")
    meter.open_menu()
    session.key(*["Down"] * scale_item_position(len(labels)), "Right")
    meter.wait_popups(2)
    session.key("Return")  # the submenu's first item: 0VU = 0dBFS
    meter.wait_no_popups()
    meter.wait_frame(harness.expected_sine_frames(-14, 0), "the needle at 0VU = 0dBFS")

    # The mouse: the wheel scrolls to the end, where the last rows are the last sources, Scale
    # and Always on Top.
    popup = meter.open_menu()
    rows = harness.menu_items(scroll_to_end(meter, popup))
    click_row(meter, popup, rows[-1])
    meter.wait_no_popups()
    wait_until(lambda: "above" not in meter.main_window().states, 5.0, "not on top")

    popup = meter.open_menu()
    rows = harness.menu_items(scroll_to_end(meter, popup))
    click_row(meter, popup, rows[-2])
    submenu = [p for p in meter.wait_popups(2) if p.id != popup.id][0]
    scale_rows = harness.menu_items(meter.read_menu(submenu))
    click_row(meter, submenu, scale_rows[DEFAULT_SCALE])  # 0VU = -14dBFS
    meter.wait_no_popups()
    meter.wait_frame(harness.expected_sine_frames(-14, DEFAULT_SCALE),
                     "the needle at 0VU = -14dBFS again")

    # The keyboard again, down to the last source.
    meter.choose(*["Down"] * device_item_position(len(labels) - 1), "Return")
    wait_until(lambda: meter.main_window().title == title_for(labels[-1]), 5.0,
               f"the title to name {labels[-1]}")
    popup = meter.open_menu()
    rows = harness.menu_items(scroll_to_end(meter, popup))
    click_row(meter, popup, rows[-4])  # the source before the last
    meter.wait_no_popups()
    wait_until(lambda: meter.main_window().title == title_for(labels[-2]), 5.0,
               f"the title to name {labels[-2]}")

    stored = meter.close_and_read()
    assert stored["topmost"] == 0 and stored["dbscale"] == 14, stored
    assert stored["device"] == len(labels) - 2, stored


SCENARIOS = {
    "plugged_while_running": (scenario_plugged_while_running, {}),
    "reordered_list": (scenario_reordered_list, {"sources": (ALPHA, BRAVO, CHARLIE)}),
    "long_list": (scenario_long_list, {"screen": "%dx%dx24" % SMALL_SCREEN}),
}


if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,)}, servers=harness.SERVERS)
