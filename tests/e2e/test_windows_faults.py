#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Faults injected into swingarm.exe under Wine from outside: the audio server killed while the
meter shows a tone, a settings key that no one may open, settings stored as text values
(REG_MULTI_SZ, REG_EXPAND_SZ) of every length around 4 bytes, and stored positions that no
screen shows. Checked on screen (the needle frame, the window's place), through the Win32 view
of the window (windows_probe) and in the registry (wine reg).

The meter reads each value with RegQueryValueExA and a 4-byte buffer, so for the text types
the length that counts is that of the 8-bit text the call hands over, its terminating zeros
included: "abc" is 4 bytes, "ab" as a REG_MULTI_SZ ("ab", 0, 0) is 4 as well. A value of 4
bytes is taken as it is, a longer one is ignored; a shorter one fills the low bytes of the
number and leaves the others zero.

Runs in the shared Wine prefix of test_windows_scenarios.py (same command line).

usage: test_windows_faults.py --exe PATH --probe PATH --tools DIR --prefix DIR SCENARIO
       test_windows_faults.py --list
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_stable, wait_until  # noqa: E402
from test_windows_scenarios import (DEFAULT_DEVICE_LABEL, DEFAULT_SCALE,  # noqa: E402
                                    SETTINGS_KEY, STARTUP_TIMEOUT_S, WINE64, WS_EX_TOPMOST,
                                    WinMeter, WinePrefix, close_by_caption_button, close_menus,
                                    close_window_menu, device_labels, expected_layout,
                                    marked_items, run_wine_scenario, title_for,
                                    unmanaged_window)

REST_AFTER_LOSS_S = 2.0  # under Wine the needle is at rest this long after the server died
CLOSE_WITHIN_S = 10.0
TONE_DB = -14.0
CHOSEN_SCALE = 20        # a calibration chosen after the server died, to be saved at exit
DENY_TIMEOUT_S = 20.0
SETTINGS_SUBKEY = SETTINGS_KEY.split("\\", 1)[1]
SMALL_SCREEN = (1024, 768)  # a laptop's screen, its second monitor unplugged


def tone_frames(db, k=DEFAULT_SCALE):
    return harness.expected_sine_frames(db, k)


def check_repaint(session, meter):
    """Minimised and restored, the window paints the whole picture again: the needle at rest."""
    win = meter.main_window()
    session.xdotool("windowminimize", "--sync", win.id)
    wait_until(lambda: meter.win32_main().iconic, 5.0, "the meter to be minimised")
    session.activate(win.id)
    wait_until(lambda: not meter.win32_main().iconic, 5.0, "the meter to be restored")
    meter.wait_frame({0}, "the whole picture, needle at rest, after restoring", timeout=5.0)


def scenario_server_killed(session, exe, probe):
    """The audio server dies under a meter showing a tone: the process lives on, the needle
    falls steadily to rest within a couple of seconds, the window repaints, both menus open
    with the devices of the start and still work, and closing saves to the registry."""
    session.preset({"xpos": ("REG_DWORD", 40), "ypos": ("REG_DWORD", 30)})
    session.sources[0].sine(TONE_DB)
    labels = device_labels(session, probe)
    n = len(labels)
    meter = WinMeter(session, exe, probe)
    meter.wait_frame(tone_frames(TONE_DB), "the needle on the tone")
    title = meter.main_window().title
    assert title == title_for(DEFAULT_DEVICE_LABEL), title

    _, rest_s, samples = meter.watch_until_rest(3000, session.kill_audio)
    frames = [f for _, f in samples]
    assert frames == sorted(frames, reverse=True), f"the needle rose with no server: {frames}"
    assert rest_s <= REST_AFTER_LOSS_S, f"the needle rested {rest_s:.2f} s after the server died"
    assert meter.proc.alive(), "the meter ended with the audio server"

    check_repaint(session, meter)
    rows = meter.read_menu(meter.open_menu())
    assert harness.menu_layout(rows) == expected_layout(n), (harness.menu_layout(rows), labels)
    close_menus(meter)
    rows = meter.read_menu(meter.open_window_menu())
    assert harness.menu_layout(rows).startswith(expected_layout(n) + "-"), \
        harness.menu_layout(rows)
    close_window_menu(meter)
    meter.choose(*["Down"] * (n + 2), "Right", *["Down"] * CHOSEN_SCALE, "Return")
    rows = meter.open_scale_submenu()
    assert marked_items(rows) == [CHOSEN_SCALE], f"scale mark at {marked_items(rows)}"
    close_menus(meter, 2)
    assert meter.main_window().title == title, meter.main_window().title
    assert meter.frame() == 0, "the needle left rest with no server"
    assert meter.close_and_read(CLOSE_WITHIN_S) == {
        "device": 0, "xpos": 40, "ypos": 30, "topmost": 0, "dbscale": CHOSEN_SCALE}


def deny_settings_key(session, probe):
    """Gives the settings key an empty access list; returns the probe process that holds it
    (Wine keeps the list only while its wineserver runs, which that process keeps up)."""
    holder = session.spawn("deny", [WINE64, probe, "deny", SETTINGS_SUBKEY],
                           env=session.wine_env)

    def denied():
        if not holder.alive():
            raise harness.HarnessError(f"windows_probe deny ended: {holder.log_tail()}")
        with open(holder.log_path, errors="replace") as f:
            return "denied" in f.read()

    wait_until(denied, DENY_TIMEOUT_S, "the settings key to be denied", interval=0.1)
    return holder


def scenario_key_denied(session, exe, probe):
    """The settings key exists but its access list lets no one open it: the meter starts with
    the defaults (no position, scale or topmost from the key), runs and closes normally, and
    the values in the key are still those the user had, since saving cannot open it either."""
    preset = {"device": 2, "xpos": 200, "ypos": 150, "topmost": 1, "dbscale": 20}
    session.preset({name: ("REG_DWORD", value) for name, value in preset.items()})
    session.sources[0].sine(TONE_DB)
    deny_settings_key(session, probe)
    if session.settings():
        raise harness.HarnessError("Wine let the denied settings key be read")

    meter = WinMeter(session, exe, probe)
    win = meter.main_window()
    assert win.title == title_for(DEFAULT_DEVICE_LABEL), win.title
    w32 = meter.win32_main()
    assert w32.rect[:2] == (0, 0), w32
    assert not w32.exstyle & WS_EX_TOPMOST, "topmost, from a key that cannot be read"
    meter.wait_frame(tone_frames(TONE_DB), f"{TONE_DB} dBFS at the default calibration")
    assert meter.close(timeout=CLOSE_WITHIN_S) == 0
    assert session.settings() == {}, "the key became readable"

    session.prefix.kill_server(session.wine_env)  # takes the access list away
    session.warm_up()
    stored = session.settings()
    assert stored == {name: ("REG_DWORD", value) for name, value in preset.items()}, stored


def text_value_runs(tone_device):
    """(what, preset, tone dBFS, calibration, topmost, position, device, stored) per start,
    device None being the default one. The program stores every value back as the number it
    loaded (a dbscale above 30 having become 14)."""
    return [
        ("text values of exactly 4 bytes are taken",
         {"device": ("REG_MULTI_SZ", "ab"),    # 'a' 'b' 0 0
          "xpos": ("REG_DWORD", 60), "ypos": ("REG_DWORD", 40),
          "topmost": ("REG_EXPAND_SZ", "abc"),  # 'a' 'b' 'c' 0
          "dbscale": ("REG_MULTI_SZ", "ab")},  # above 30: the default
         -14, DEFAULT_SCALE, True, (60, 40), None,
         {"device": 0x6261, "xpos": 60, "ypos": 40, "topmost": 0x636261,
          "dbscale": DEFAULT_SCALE}),
        ("longer text values are ignored, the later values are still read",
         {"device": ("REG_MULTI_SZ", r"a\0b"),   # 'a' 0 'b' 0 0
          "xpos": ("REG_EXPAND_SZ", "%OS%"),     # not expanded, 5 bytes
          "ypos": ("REG_DWORD", 130),
          "topmost": ("REG_MULTI_SZ", "abcd"),
          "dbscale": ("REG_DWORD", 18)},
         -18, 18, False, (0, 130), None,
         {"device": 0, "xpos": 0, "ypos": 130, "topmost": 0, "dbscale": 18}),
        ("shorter values fill the low bytes",
         {"device": ("REG_BINARY", f"{tone_device:02x}00"),  # 2 bytes
          "xpos": ("REG_EXPAND_SZ", "x"),        # 'x' 0
          "ypos": ("REG_MULTI_SZ", "d"),         # 'd' 0 0
          "topmost": ("REG_BINARY", "05"),
          "dbscale": ("REG_EXPAND_SZ", "")},     # one zero byte
         -6, 0, True, (0x78, 0x64), tone_device,
         {"device": tone_device, "xpos": 0x78, "ypos": 0x64, "topmost": 5, "dbscale": 0}),
    ]


def scenario_text_values(session, exe, probe):
    """Settings stored as REG_MULTI_SZ and REG_EXPAND_SZ values (and short binary ones) before a
    start: what the meter then uses (device, position, topmost, calibration seen on the
    needle) and what it stores back at exit."""
    tone = session.sources[0]
    labels = device_labels(session, probe)
    tone_device = labels.index(tone.description)
    assert 0 < tone_device < 256, labels
    for i, (what, preset, db, k, topmost, position, device, stored) in \
            enumerate(text_value_runs(tone_device)):
        label = DEFAULT_DEVICE_LABEL if device is None else labels[device]
        session.preset(preset)
        tone.sine(db)
        meter = WinMeter(session, exe, probe, name=f"swingarm-{i}")
        win = meter.main_window()
        assert win.title == title_for(label), (what, win.title)
        w32 = meter.win32_main()
        assert w32.rect[:2] == position, (what, w32)
        assert bool(w32.exstyle & WS_EX_TOPMOST) == topmost, (what, hex(w32.exstyle))
        meter.wait_frame(tone_frames(db, k), f"{what}: {db} dBFS at -{k} dBFS = 0 VU")
        assert meter.close_and_read(CLOSE_WITHIN_S) == stored, what


def unreachable_position_runs():
    """(what, stored xpos and ypos as `wine reg add` takes them, the numbers the meter loads
    from them) for positions that leave the caption on no part of a 1024x768 screen."""
    return [
        ("off the screen to the lower right", ("REG_DWORD", 5000), ("REG_DWORD", 4000),
         (5000, 4000)),
        ("off the screen to the upper left", ("REG_DWORD", 0xFFFFF830), ("REG_DWORD", 0xFFFFFE0C),
         (-2000, -500)),
        ("a 30 px strip left of the left edge", ("REG_DWORD", 0xFFFFFEE8), ("REG_DWORD", 300),
         (-280, 300)),
        ("text values", ("REG_SZ", "abc"), ("REG_SZ", "abc"), (0x636261, 0x636261)),
        ("binary values, the smallest and the largest", ("REG_BINARY", "00000080"),
         ("REG_BINARY", "ffffff7f"), (-(2 ** 31), 2 ** 31 - 1)),
    ]


def signed(value):
    """A registry DWORD as the signed number it stores."""
    return value - 2 ** 32 if value >= 2 ** 31 else value


def check_fully_on_screen(meter, what, win):
    """The meter's window `win` (its X window, once in place) is mapped with its frame wholly
    on the screen, and so is its Win32 rectangle; returns the latter."""
    width, height = SMALL_SCREEN
    left, right, top, bottom = win.extents
    frame = (win.x - left, win.y - top, win.x + win.width + right, win.y + win.height + bottom)
    assert 0 <= frame[0] and 0 <= frame[1] and frame[2] <= width and frame[3] <= height, \
        f"{what}: the frame at {frame} is not all on the {width}x{height} screen"
    w32 = meter.win32_main()
    assert w32.visible and not w32.iconic, (what, w32)
    l, t, r, b = w32.rect
    assert 0 <= l and 0 <= t and r <= width and b <= height, (what, w32)
    assert w32.client == (304, 192), (what, w32)
    return w32


def check_found_by_second_start(session, exe, meter, what):
    """Minimised, the meter is brought back on screen and made active by a second start."""
    session.xdotool("windowminimize", "--sync", meter.main_window().id)
    wait_until(lambda: meter.win32_main().iconic, 5.0, f"{what}: the meter to be minimised")
    second = session.spawn("swingarm-second", [WINE64, exe], env=session.wine_env)
    assert second.wait(STARTUP_TIMEOUT_S) == 0, f"{what}: the second start did not exit 0"
    session.forget(second)
    wait_until(lambda: not meter.win32_main().iconic, 5.0, f"{what}: the meter to be restored")
    restored = meter.wait_placed()  # the window manager shows it coming back from its icon
    wait_until(lambda: session.active_window() == restored.id, 5.0,
               f"{what}: the meter to be active")
    check_fully_on_screen(meter, f"{what}, restored", restored)


def scenario_unreachable_positions(session, exe, probe):
    """A stored position that leaves the caption on no part of the screen (a monitor that is
    gone, text or binary values read as numbers): the window opens mapped and wholly on the
    screen, a second start finds it and brings it forward, and closing without a move stores
    the old position again, for its monitor to come back to."""
    for i, (what, xpos, ypos, loaded) in enumerate(unreachable_position_runs()):
        session.preset({"xpos": xpos, "ypos": ypos})
        meter = WinMeter(session, exe, probe, name=f"swingarm-{i}")
        check_fully_on_screen(meter, what, meter.wait_placed())
        check_found_by_second_start(session, exe, meter, what)
        stored = meter.close_and_read(CLOSE_WITHIN_S)
        assert (signed(stored["xpos"]), signed(stored["ypos"])) == loaded, (what, stored)


def scenario_unreachable_then_moved(session, exe, probe):
    """With Wine's own frame (no window manager to move it): a position with enough of the
    caption on the screen to grab it opens as stored; a window brought onto the screen from a
    position off it and then moved by the user stores where the user put it, and opens there
    next time."""
    session.set_unmanaged(True)
    reachable = (-200, 700)  # 110x68 px of the window on the screen, the caption's left end
    session.preset({"xpos": ("REG_DWORD", reachable[0] & 0xFFFFFFFF),
                    "ypos": ("REG_DWORD", reachable[1])})
    meter = WinMeter(session, exe, probe, name="swingarm-reachable")
    win = unmanaged_window(meter)
    assert (win.x, win.y) == reachable, (win.x, win.y)
    assert meter.win32_main().rect[:2] == reachable, meter.win32_main()
    assert close_by_caption_button(meter) == 0

    session.preset({"xpos": ("REG_DWORD", 5000), "ypos": ("REG_DWORD", 4000)})
    meter = WinMeter(session, exe, probe)
    win = unmanaged_window(meter)
    placed = check_fully_on_screen(meter, "off the screen", win)
    session.drag(win.x + 100, win.y + 10, -150, -120, step_s=0.03)
    wait_until(lambda: meter.win32_main().rect[:2] != placed.rect[:2], 5.0, "the window to move")
    wait_stable(lambda: meter.win32_main().rect, "the move to end")
    moved = meter.win32_main()
    assert close_by_caption_button(meter) == 0
    stored = session.stored_numbers()
    assert (stored["xpos"], stored["ypos"]) == moved.rect[:2], (stored, moved)

    again = WinMeter(session, exe, probe, name="swingarm-again")
    unmanaged_window(again)
    assert again.win32_main().rect[:2] == moved.rect[:2], again.win32_main()
    assert close_by_caption_button(again) == 0
    session.set_unmanaged(False)


SCENARIOS = {
    "server_killed": (scenario_server_killed, {}),
    "key_denied": (scenario_key_denied, {}),
    "text_values": (scenario_text_values, {}),
    "unreachable_positions": (scenario_unreachable_positions,
                              {"screen": "%dx%dx24" % SMALL_SCREEN}),
    "unreachable_then_moved": (scenario_unreachable_then_moved,
                               {"screen": "%dx%dx24" % SMALL_SCREEN}),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--prefix")
    parser.add_argument("--exe")
    parser.add_argument("--probe")
    parser.add_argument("--tools")
    parser.add_argument("--server", choices=harness.SERVERS, default="pulseaudio")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return
    run_wine_scenario(SCENARIOS, args, WinePrefix(args.prefix), name_prefix="faults-")


if __name__ == "__main__":
    main()
