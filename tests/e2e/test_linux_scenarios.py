#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the Linux meter: the real program on a private X display with a
private audio server (PulseAudio, or a PipeWire graph with pipewire-pulse) whose pipe sources
carry exact tones. Everything is checked from outside: the needle frame on screen, window
properties, menu pictures, the settings file, the PipeWire graph.

usage: test_linux_scenarios.py [--server pulseaudio|pipewire] --program PATH --tools DIR SCENARIO
       test_linux_scenarios.py [--server pulseaudio|pipewire] --list
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import title_for, wait_until  # noqa: E402

DEFAULT_SCALE = 14
PROGRAM_NAME = "Swingarm"
DEFAULT_DEVICE_LABEL = "Default capture device"
# The warning names the failure in this machine's terms, with the audio server's reason below.
WARNING_TEXT = "Unable to open the capture device."
NO_SERVER_REASON = "Connection refused"
ABOUT_CAPTION = "About Swingarm"
TONE_A = ("swingarm_tone_a", "Test Tone A")
TONE_B = ("swingarm_tone_b", "Test Tone B")
SPEAKERS = ("swingarm_speakers", "Test Speakers")
STARTUP_TIMEOUT_S = 15.0
DESKTOP_RATE_HZ = 48000  # a PipeWire desktop's usual clock
PLAYER_LATENCY_MS = 50


class Meter(harness.MeterProcess):
    """One running copy of the program in a session."""

    STARTUP_TIMEOUT_S = STARTUP_TIMEOUT_S
    NEEDLE_AREA = True  # a menu opened in a corner does not hide the needle

    def __init__(self, session, program=None, proc=None):
        """Starts `program`, or follows `proc`, a copy the test started itself."""
        super().__init__(session, proc if proc is not None else
                         session.spawn("swingarm", [program]))

    def dialog(self, title, timeout=STARTUP_TIMEOUT_S):
        return self.session.wait_window(
            lambda w: w.pid == self.proc.pid and w.viewable and "dialog" in w.types
            and w.title == title, f"a message box titled {title!r}", timeout)

    def stored_settings(self):
        return read_settings(self.session)

    def open_scale_submenu(self, device_count):
        """Opens the context menu and its Scale submenu from the keyboard; returns the
        submenu's rows (the keyboard rests on its first item)."""
        self.open_menu()
        self.session.key(*["Down"] * scale_item_position(device_count), "Right")
        popups = self.wait_popups(2)
        submenu = max(popups, key=lambda p: p.height)  # 31 items: the taller one
        return self.read_menu(submenu)


def scale_item_position(device_count):
    """Down presses from a fresh context menu to "Scale": About, the devices, Scale."""
    return 1 + device_count + 1


def device_item_position(index):
    return 2 + index


def always_on_top_position(device_count):
    return scale_item_position(device_count) + 1


def expected_layout(device_count):
    """About, separator, devices and a separator (when there are any), Scale, separator,
    Always on Top."""
    devices = "i" * device_count + "-" if device_count else ""
    return "i-" + devices + "i-i"


def device_labels(session):
    """The device list the program builds: the default entry, then the sources in index
    order."""
    names = session.source_descriptions()
    return [DEFAULT_DEVICE_LABEL] + [names[name] for _, name in session.server_sources()]


def device_index(session, source_name):
    return 1 + [name for _, name in session.server_sources()].index(source_name)


def settings_path(session):
    return os.path.join(session.config_dir, "Quillon", "Swingarm3.conf")


def read_settings(session):
    """The five stored numbers ({} when there is no file)."""
    path = settings_path(session)
    return harness.read_settings_file(path) if os.path.exists(path) else {}


def write_settings(session, values):
    path = settings_path(session)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("[General]\n" + "".join(f"{k}={v}\n" for k, v in values.items()))


def read_box_text(session, box):
    """The text of a message box: click its text, select all, copy, read the clipboard."""
    session.click(1, box.x + box.width * 2 // 3, box.y + 14)
    session.key("ctrl+a", "ctrl+c")
    return wait_until(session.clipboard, harness.DEFAULT_TIMEOUT_S, "the box's text to be copied")


# --- scenarios -------------------------------------------------------------------------------

def scenario_silence_and_tone(session, program):
    """Silence rests the needle at frame 0; a -14 dBFS tone at the default calibration rises,
    at most 4 frames a tick, to the frame the scale gives for its level, and silence lets it
    fall back to rest at 2 frames a tick."""
    tone = session.sources[0]
    tone.silence()
    meter = Meter(session, program)
    win = meter.main_window()
    assert win.title == title_for(DEFAULT_DEVICE_LABEL), win.title
    meter.wait_frame({0}, "the needle to rest in silence")

    targets = harness.expected_sine_frames(-14, DEFAULT_SCALE)
    t_tone, samples = harness.watch_after(session, win.id, 1500, lambda: tone.sine(-14))
    harness.check_rise(samples, t_tone, targets, max_rise_s=0.75, max_start_s=0.15)

    _, samples = harness.watch_after(session, win.id, 1800, session.sources[0].silence)
    harness.check_fall(samples, targets, max_fall_s=1.4)
    assert meter.close() == 0


def choose_scale_20(session, meter):
    """With -20 dBFS playing: the needle on 0 VU at -14, the Scale submenu's 31 items with the
    mark on the default step, "0VU = -20dBFS" chosen, and the needle on 0 VU again."""
    devices = len(device_labels(session))
    meter.wait_frame(harness.expected_sine_frames(-20, DEFAULT_SCALE), "-20 dBFS at -14 = 0 VU")
    rows = meter.open_scale_submenu(devices)
    assert harness.menu_layout(rows) == "i" * 31, harness.menu_layout(rows)
    assert harness.marked_items(rows) == [DEFAULT_SCALE], harness.marked_items(rows)
    session.key(*["Down"] * 20, "Return")
    meter.wait_no_popups()
    meter.wait_frame(harness.expected_sine_frames(-20, 20), "-20 dBFS to read 0 VU")


def scenario_calibration(session, program):
    """Choosing "0VU = -20dBFS" in the Scale submenu: -20 dBFS reads 0 VU, -23 dBFS reads
    -3 VU, and the submenu's radio mark moves from the default step to the chosen one."""
    tone = session.sources[0]
    tone.sine(-20)
    meter = Meter(session, program)
    choose_scale_20(session, meter)
    tone.sine(-23)
    meter.wait_frame(harness.expected_sine_frames(-23, 20), "-23 dBFS to read -3 VU")
    assert harness.expected_sine_frames(-23, 20) == {85}

    rows = meter.open_scale_submenu(len(device_labels(session)))
    assert harness.marked_items(rows) == [20], f"radio mark at {harness.marked_items(rows)}"
    session.key("Escape", "Escape")
    meter.wait_no_popups()
    assert read_settings(session) == {}, "settings were written while running"
    assert meter.close() == 0
    assert read_settings(session)["dbscale"] == 20


def scenario_device_switch(session, program):
    """Choosing another device in the context menu retitles the window after it, moves the
    device mark, opens a new capture stream on it, and the needle travels on from where it was
    instead of starting from rest; choosing the current device again does nothing."""
    a = session.sources[0]
    b = session.add_source(*TONE_B)
    a.sine(-14)
    b.sine(-14.5)
    meter = Meter(session, program)
    labels = device_labels(session)
    target_a = harness.expected_sine_frames(-14, DEFAULT_SCALE)
    target_b = harness.expected_sine_frames(-14.5, DEFAULT_SCALE)
    assert max(target_b) < min(target_a)
    meter.wait_frame(target_a, "the needle on tone A")
    stream = session.wait_capture_stream(a.name, "the meter recording tone A")

    popup = meter.open_menu()
    rows = meter.read_menu(popup)
    assert harness.menu_layout(rows) == expected_layout(len(labels)), harness.menu_layout(rows)
    assert harness.marked_items(rows) == [1], f"device marks {harness.marked_items(rows)}"
    session.key("Escape")
    meter.wait_no_popups()

    index_b = device_index(session, b.name)
    meter.choose_device_carrying_needle(["Down"] * device_item_position(index_b) + ["Return"],
                                        b.description, 2500)
    meter.wait_frame(target_b, "the needle on tone B")
    stream = session.wait_capture_stream(b.name, "a new capture stream on tone B", stream)

    rows = meter.read_menu(meter.open_menu())
    assert harness.marked_items(rows) == [1 + index_b], f"device marks {harness.marked_items(rows)}"
    session.key("Escape")
    meter.wait_no_popups()

    meter.choose(*["Down"] * device_item_position(index_b), "Return")
    session.check_capture_stream_kept(stream, "choosing the current device")
    assert meter.main_window().title == title_for(b.description)
    assert meter.close() == 0
    assert read_settings(session)["device"] == index_b


def scenario_always_on_top(session, program):
    """"Always on Top" sets and clears _NET_WM_STATE_ABOVE, and its check mark follows."""
    meter = Meter(session, program)
    devices = len(device_labels(session))
    position = always_on_top_position(devices)

    def check_state(on):
        wait_until(lambda: ("above" in meter.main_window().states) == on, 5.0,
                   f"_NET_WM_STATE_ABOVE {'set' if on else 'cleared'}")
        rows = meter.read_menu(meter.open_menu())
        last = harness.menu_items(rows)[-1]
        assert last.mark_pixels >= harness.MARK_MIN_PIXELS, "no check box on Always on Top"
        checked = len(harness.menu_items(rows)) - 1 in harness.marked_items(rows)
        assert checked == on, f"check mark {'missing' if on else 'still shown'}"
        session.key("Escape")
        meter.wait_no_popups()

    check_state(False)
    meter.choose(*["Down"] * position, "Return")
    check_state(True)
    meter.choose(*["Down"] * position, "Return")
    check_state(False)
    assert meter.close() == 0
    assert read_settings(session)["topmost"] == 0


def drag_window(session, win, dx, dy):
    """Drags the window by its caption, as a user would."""
    session.drag(win.x + 40, win.y - max(2, win.extents[2] // 2), dx, dy)


def scenario_persistence(session, program):
    """Position, scale, device and topmost chosen by the user are in the file after closing
    and come back on the next start; a stored device beyond the list opens the default device,
    choosing that device then does nothing, and the stored number is written back unchanged."""
    b = session.add_source(*TONE_B)
    b.sine(-20)
    meter = Meter(session, program)
    devices = len(device_labels(session))
    index_b = device_index(session, b.name)
    win = meter.wait_placed()
    drag_window(session, win, 230, 170)
    start = (win.frame_x, win.frame_y)
    wait_until(lambda: (meter.main_window().frame_x, meter.main_window().frame_y) != start, 5.0,
               "the window to move")
    moved = meter.wait_placed()  # the drag has ended
    meter.choose(*["Down"] * scale_item_position(devices), "Right", *["Down"] * 20, "Return")
    meter.choose(*["Down"] * device_item_position(index_b), "Return")
    wait_until(lambda: meter.main_window().title == title_for(b.description), 5.0, "device B")
    meter.choose(*["Down"] * always_on_top_position(devices), "Return")
    wait_until(lambda: "above" in meter.main_window().states, 5.0, "topmost")
    position = (meter.main_window().frame_x, meter.main_window().frame_y)
    assert position == (moved.frame_x, moved.frame_y), "the window moved by itself"
    assert meter.close() == 0
    stored = read_settings(session)
    assert stored == {"device": index_b, "xpos": position[0], "ypos": position[1], "topmost": 1,
                      "dbscale": 20}, stored

    again = Meter(session, program)
    win = again.main_window()
    assert (win.frame_x, win.frame_y) == position, f"reopened at {(win.frame_x, win.frame_y)}"
    assert win.title == title_for(b.description), win.title
    wait_until(lambda: "above" in again.main_window().states, 5.0, "topmost restored")
    again.wait_frame(harness.expected_sine_frames(-20, 20), "the stored scale on device B")
    assert again.close() == 0

    beyond = dict(stored, device=devices + 5)
    write_settings(session, beyond)
    third = Meter(session, program)
    wait_until(lambda: third.main_window().title == title_for(DEFAULT_DEVICE_LABEL), 5.0,
               "the title to name the default device")
    stream = session.wait_capture_stream(session.sources[0].name, "the meter on the default")
    third.choose(*["Down"] * device_item_position(0), "Return")
    session.check_capture_stream_kept(stream, "choosing the default, the device opened instead")
    assert third.close() == 0
    assert read_settings(session)["device"] == devices + 5, read_settings(session)


def scenario_second_instance(session, program):
    """A second start brings the running meter back from minimised and to the front, exits 0,
    shows no window and writes no settings."""
    first = Meter(session, program)
    win = first.main_window()
    session.xdotool("windowminimize", "--sync", win.id)
    wait_until(lambda: not any(w.viewable for w in first.windows() if w.id == win.id), 5.0,
               "the meter to be minimised")

    second = session.spawn("swingarm-second", [program])
    seen = []
    deadline = time.monotonic() + harness.DEFAULT_TIMEOUT_S
    while second.alive() and time.monotonic() < deadline:
        seen += [w for w in session.windows() if w.pid == second.pid and w.viewable]
        time.sleep(0.02)
    assert second.wait(1.0) == 0, "the second start did not exit 0"
    assert not seen, f"the second start showed windows: {seen}"
    assert read_settings(session) == {}, "the second start wrote settings"

    restored = first.main_window(timeout=5.0)
    assert "hidden" not in restored.states
    wait_until(lambda: session.active_window() == restored.id, 5.0, "the first meter to be active")
    assert first.close() == 0
    assert read_settings(session)["device"] == 0


def scenario_no_audio_server(session, program):
    """Without an audio server the warning comes before the meter window; then the meter runs
    at rest under the bare title and still saves on closing."""
    meter = Meter(session, program)
    box = meter.dialog(PROGRAM_NAME)
    meters = [w for w in meter.windows() if w.viewable and w.width == 304 and w.height == 192]
    assert not meters, "the meter window was shown before the warning"
    text = read_box_text(session, box).strip().splitlines()
    assert text == [WARNING_TEXT, NO_SERVER_REASON], text
    session.activate(box.id)
    session.key("Return")
    win = meter.main_window()
    assert win.title == PROGRAM_NAME, win.title
    meter.wait_frame({0}, "the needle at rest", stable_for=0.5)
    rows = meter.read_menu(meter.open_menu())
    assert harness.menu_layout(rows) == expected_layout(0), harness.menu_layout(rows)
    session.key("Escape")
    meter.wait_no_popups()
    assert meter.close() == 0
    assert read_settings(session) == {"device": 0, "xpos": 0, "ypos": 0, "topmost": 0,
                                      "dbscale": DEFAULT_SCALE}, read_settings(session)


def scenario_about_box(session, program):
    """"About Swingarm..." shows its caption and four lines; the meter runs on behind it."""
    tone = session.sources[0]
    tone.silence()
    meter = Meter(session, program)
    meter.wait_frame({0}, "rest")
    meter.open_menu()
    session.key("Down", "Return")
    box = meter.dialog(ABOUT_CAPTION)
    lines = read_box_text(session, box).rstrip("\n").split("\n")
    assert len(lines) == 4, lines
    name, address, empty, credit = lines
    assert name.startswith(PROGRAM_NAME) and "the Swingarm developers" in name, name
    assert any(ch.isdigit() for ch in name), f"no years in {name!r}"
    assert address.startswith(("http://", "https://")) and " " not in address, address
    assert empty == "" and credit.strip(), lines

    # Out of the way of the meter, the box leaves the needle free to move.
    session.xdotool("windowmove", box.id, 900, 800)
    tone.sine(-14)
    meter.wait_frame(harness.expected_sine_frames(-14, DEFAULT_SCALE), "the needle behind the box")
    session.activate(box.id)
    session.key("Return")
    wait_until(lambda: not any(w.viewable and "dialog" in w.types for w in meter.windows()), 5.0,
               "the box to close")
    assert meter.close() == 0


def scenario_menu_opening(session, program):
    """The context menu opens on a right-button release inside the meter and from the keyboard
    (Shift+F10, the Menu key); a press that is released outside the window opens nothing, and
    many menus in a row do not pile up."""
    meter = Meter(session, program)
    win = meter.main_window()
    session.move_mouse(win.x + 150, win.y + 100)
    session.xdotool("mousedown", 3)
    session.move_mouse(win.x + win.width + 120, win.y + win.height + 120)
    session.xdotool("mouseup", 3)
    harness.assert_holds(lambda: not meter.popups(), 0.5,
                         "a menu opened for a release outside the window")

    devices = len(device_labels(session))
    for keys in (("shift+F10",), ("Menu",)):
        session.activate(meter.main_window().id)
        session.key(*keys)
        popup = meter.wait_popups(1)[0]
        rows = meter.read_menu(popup)
        assert harness.menu_layout(rows) == expected_layout(devices), (keys, harness.menu_layout(rows))
        session.key("Escape")
        meter.wait_no_popups()

    for _ in range(10):
        meter.open_menu()
        session.key("Escape")
        meter.wait_no_popups()
    rows = meter.open_scale_submenu(devices)
    assert harness.marked_items(rows) == [DEFAULT_SCALE], harness.marked_items(rows)
    session.key("Escape", "Escape")
    meter.wait_no_popups()
    assert meter.close() == 0


def scenario_monitor_source(session, program):
    """The monitor of a sink is listed among the devices: chosen, the meter records from it and
    shows what a client plays to the sink, at the frame its level gives, and rests while the
    client plays silence."""
    session.sources[0].sine(-14)
    sink = session.add_sink(*SPEAKERS)
    # A short buffer, as games and calls ask for: PulseAudio's null sink renders in blocks of
    # its clients' latency, so behind a client buffering 2 s its monitor would deliver one 2 s
    # burst every 2 s.
    player = session.play("player", sink.name, latency_ms=PLAYER_LATENCY_MS)
    player.sine(-17)
    meter = Meter(session, program)
    labels = device_labels(session)
    monitor_label = session.source_descriptions()[sink.monitor]
    index = device_index(session, sink.monitor)
    meter.wait_frame(harness.expected_sine_frames(-14, DEFAULT_SCALE), "the needle on tone A")
    rows = meter.read_menu(meter.open_menu())
    assert harness.menu_layout(rows) == expected_layout(len(labels)), harness.menu_layout(rows)
    session.key("Escape")
    meter.wait_no_popups()

    meter.choose(*["Down"] * device_item_position(index), "Return")
    wait_until(lambda: meter.main_window().title == title_for(monitor_label), 5.0,
               f"the title to name {monitor_label!r}")
    session.wait_capture_stream(sink.monitor, "the meter recording the monitor")
    meter.wait_frame(harness.expected_sine_frames(-17, DEFAULT_SCALE), "the needle on what plays")
    player.silence()
    meter.wait_frame({0}, "the needle at rest while silence plays")
    assert meter.close() == 0
    assert read_settings(session)["device"] == index


# --- what a media player plays, metered on its sink's monitor ---------------------------------

PLAYBACK_SINK = ("swingarm_playback", "Test Playback")
WIDE_SINK = ("swingarm_wide", "Test Wide Playback")
PLAYER_TONE_DB = -14  # 0 VU at the default calibration: frame 131
# Frame 5, whose band is wide: the tone's reading lies 0.28 dB from either edge. Resampled from
# 48 kHz stereo the samples are not exact, but a 1 kHz tone keeps its level to well within that.
MID_BAND_TONE_DB = -32.17
RESAMPLED_LEVEL_MARGIN_DB = 0.25
STEADY_S = 3.0
TONE_FILE_S = 60
SWITCHED_ON_S = 1.5   # the switched tone: on this long, then off as long, again and again
SWITCHED_OFF_S = 1.5
# No pipe source: on PulseAudio 16 the drain of the default pipe source follows the default
# source, and its own 20 ms request would make any meter's monitor fast.
PLAYER_SESSION = {"sources": ()}


def meter_monitor(session, program, sink, how):
    """Starts the meter on the monitor of `sink`, chosen `how`: "number" (the stored device
    number), "menu" (from the context menu) or "default" (the server's default source, device
    0). Returns it once its record stream records from the monitor."""
    index = device_index(session, sink.monitor)
    if how == "number":
        write_settings(session, {"device": index})
    elif how == "default":
        session.pactl("set-default-source", sink.monitor)
    meter = Meter(session, program)
    if how == "menu":
        choose_monitor(session, meter, sink)
    session.wait_capture_stream(sink.monitor, "the meter recording the monitor")
    return meter


def choose_monitor(session, meter, sink):
    """Chooses the monitor of `sink` from the context menu; returns once the title names it."""
    label = session.source_descriptions()[sink.monitor]
    meter.choose(*["Down"] * device_item_position(device_index(session, sink.monitor)),
                 "Return")
    wait_until(lambda: meter.main_window().title == title_for(label), 5.0,
               f"the title to name {label!r}")


def watch_needle(meter, duration_ms):
    return meter.session.start_watch(meter.main_window().id, duration_ms,
                                     needle_area=meter.NEEDLE_AREA)


def check_stands_on(meter, targets, what):
    """The needle comes to `targets` and then shows no other frame for STEADY_S."""
    meter.wait_frame(targets, what)
    samples = watch_needle(meter, int(STEADY_S * 1000)).result()
    seen = sorted({f for _, f in samples} - set(targets), key=str)
    if samples and seen and meter.session.server_kind == "pipewire":
        # A short dip means the meter measured a gap of silence: the graph's error counts say
        # whether the graph counted an xrun at the same time.
        what += f" (graph errors: {meter.session.audio.graph_errors()})"
    assert samples and not seen, \
        f"{what}: the needle showed {seen} besides {sorted(targets)} within {STEADY_S} s"


def sink_latency_us(session, sink):
    """(current, configured) latency of `sink` as pactl lists it ("Latency: N usec, configured
    M usec")."""
    sinks = json.loads(session.pactl("--format=json", "list", "sinks") or "[]")
    latency = next(s for s in sinks if s["name"] == sink.name)["latency"]
    return latency["actual"], latency["configured"]


def delivery_period_s(session):
    """How long apart the meter's fragments arrive: 10 ms on PulseAudio, a quantum on
    PipeWire."""
    if session.server_kind == "pipewire":
        return harness.PIPEWIRE_QUANTUM / session.graph_rate
    return 0.010


def scenario_player_monitor(how):
    def scenario(session, program):
        """A player plays a steady tone to a sink at its own default latency (paplay asks for
        2 s); metering the sink's monitor, chosen `how`, the needle stands exactly on the
        tone's frame with no other frame between. On PulseAudio the meter's request reaches
        the sink: it runs at the meter's 10 ms, not the player's 2 s bursts."""
        sink = session.add_sink(*PLAYBACK_SINK)
        tone = session.tone_file("tone", [(PLAYER_TONE_DB, TONE_FILE_S)])
        session.play_file("player", sink.name, tone).wait_playing()
        meter = meter_monitor(session, program, sink, how)
        check_stands_on(meter, harness.expected_sine_frames(PLAYER_TONE_DB, DEFAULT_SCALE),
                        f"the needle on what plays (monitor chosen by {how})")
        if session.server_kind == "pulseaudio":
            _, configured_us = sink_latency_us(session, sink)
            assert configured_us <= 10000, f"the metered sink runs at {configured_us} us"
        assert meter.close() == 0
    scenario.__doc__ = scenario.__doc__.replace("`how`", how)
    return scenario


def find_tone_cycle(samples, targets):
    """Indices in `samples` of one whole cycle of the switched tone seen from rest: the first
    look that leaves rest, the first below `targets` after the needle stood on them, and the
    next that leaves rest again."""
    lowest = min(targets)
    rise = next((i for i in range(1, len(samples))
                 if samples[i][1] > 0 and samples[i - 1][1] == 0), None)
    assert rise is not None, f"the needle never rose from rest: {samples[:5]}...{samples[-5:]}"
    stood = next((i for i in range(rise, len(samples)) if samples[i][1] in targets), None)
    assert stood is not None, f"the needle never reached {sorted(targets)}"
    fall = next((i for i in range(stood, len(samples)) if samples[i][1] < lowest), None)
    assert fall is not None, "the needle never fell while the tone was off"
    again = next((i for i in range(fall, len(samples))
                  if samples[i][1] > 0 and samples[i - 1][1] == 0), None)
    assert again is not None, "the needle never rose again"
    return rise, fall, again


def check_cycle_timing(samples, start, end, expected_s, slack_s, what):
    """Looks `start` and `end` lie expected_s apart, within slack_s (the source's delivery
    period and one tick) and the gaps between each look and the one before it (neither event
    can be seen closer than that)."""
    seen_s = samples[end][0] - samples[start][0]
    allowed_s = (slack_s + samples[start][0] - samples[start - 1][0]
                 + samples[end][0] - samples[end - 1][0])
    print(f"{what}: {seen_s:.3f} s on the needle, {expected_s} s played, "
          f"+-{allowed_s:.3f} s allowed")
    assert abs(seen_s - expected_s) <= allowed_s, \
        f"{what} lasted {seen_s:.3f} s on the needle, not {expected_s} s (+-{allowed_s:.3f} s)"


def scenario_player_monitor_switched(session, program):
    """A player plays a tone switched on and off (1.5 s each) at its own default latency;
    metering the sink's monitor, the needle rises onto the tone's frame and falls back to rest
    as the ballistics say, and the tone's on and off times on the needle match the player's to
    within the source's delivery period and one tick."""
    sink = session.add_sink(*PLAYBACK_SINK)
    segments = [(None, 0.5)] + [(PLAYER_TONE_DB, SWITCHED_ON_S), (None, SWITCHED_OFF_S)] * 20
    tone = session.tone_file("switched", segments)
    session.play_file("player", sink.name, tone).wait_playing()
    meter = meter_monitor(session, program, sink, "number")
    targets = harness.expected_sine_frames(PLAYER_TONE_DB, DEFAULT_SCALE)
    # Watched from a rest in what the player plays, not from before the stream's first data.
    meter.wait_frame(targets, "the needle on the tone")
    meter.wait_frame({0}, "the needle at rest while the tone is off")
    period_s = SWITCHED_ON_S + SWITCHED_OFF_S
    samples = watch_needle(meter, int((2 * period_s + 0.5) * 1000)).result()
    assert all(f is not None for _, f in samples), "the meter picture was not intact throughout"
    rise, fall, again = find_tone_cycle(samples, targets)
    harness.check_rise(samples[rise - 1:fall], samples[rise - 1][0], targets, max_rise_s=0.75)
    harness.check_fall(samples[fall - 1:again], targets, max_fall_s=1.4)
    slack_s = delivery_period_s(session) + harness.motion.TICK_S
    check_cycle_timing(samples, rise, fall, SWITCHED_ON_S, slack_s, "the tone")
    check_cycle_timing(samples, rise, again, period_s, slack_s, "a cycle of the tone")
    assert meter.close() == 0


def scenario_player_monitor_wide(session, program):
    """A 48 kHz stereo sink's monitor reads the same frame as a 44.1 kHz mono sink's for the
    same tone, played at the players' own default latency: the meter chosen first on the mono
    monitor, then from the menu on the wide one. The tone lies mid-band, so the resampling the
    wide sink needs cannot move it to another frame."""
    level = harness.measure_level(harness.sine_samples(MID_BAND_TONE_DB, harness.WINDOW_SAMPLES))
    reading = level + DEFAULT_SCALE
    frame = harness.scale_frame(reading)
    assert min(reading - harness.SCALE_TABLE[frame],
               harness.SCALE_TABLE[frame + 1] - reading) >= RESAMPLED_LEVEL_MARGIN_DB, \
        f"the tone's reading {reading} lies too close to an edge of frame {frame}"
    mono = session.add_sink(*PLAYBACK_SINK)
    wide = session.add_sink(*WIDE_SINK, rate=DESKTOP_RATE_HZ, channels=2)
    for sink in (mono, wide):
        tone = session.tone_file(sink.name, [(MID_BAND_TONE_DB, TONE_FILE_S)], sink.rate,
                                 sink.channels)
        session.play_file(f"player-{sink.name}", sink.name, tone).wait_playing()
    meter = meter_monitor(session, program, mono, "number")
    check_stands_on(meter, {frame}, "the needle on the mono sink's tone")
    choose_monitor(session, meter, wide)
    session.wait_capture_stream(wide.monitor, "the meter recording the wide monitor")
    check_stands_on(meter, {frame}, "the needle on the wide sink's tone")
    assert meter.close() == 0


def scenario_player_monitor_after_suspend(session, program):
    """A sink whose player has stopped is suspended while idle (PulseAudio's
    module-suspend-on-idle, WirePlumber on PipeWire); the meter opens its monitor (which, as
    any recorder, wakes it) and rests; when its player starts again, the needle follows within
    a second and then stands on the tone's frame."""
    pipewire = session.server_kind == "pipewire"
    if not pipewire:
        session.pactl("load-module", "module-suspend-on-idle", "timeout=1")
    sink = session.add_sink(*PLAYBACK_SINK, suspend_after_s=1 if pipewire else None)
    session.play_file("player", sink.name,
                      session.tone_file("short", [(PLAYER_TONE_DB, 0.5)])).wait_done()
    wait_until(lambda: sink.state() == "SUSPENDED", harness.DEFAULT_TIMEOUT_S,
               "the idle sink to be suspended")
    meter = meter_monitor(session, program, sink, "number")
    meter.wait_frame({0}, "the needle at rest while nothing plays")
    if not pipewire:
        # While nobody asks for less, PulseAudio's null sink renders up to 2 s ahead and keeps
        # what it rendered when a request comes: the meter's 10 ms hold once that has played.
        wait_until(lambda: sink_latency_us(session, sink)[0] <= 20000, harness.DEFAULT_TIMEOUT_S,
                   "the sink to run at the meter's latency")
    targets = harness.expected_sine_frames(PLAYER_TONE_DB, DEFAULT_SCALE)
    follow_s = 1.0
    tone = session.tone_file("tone", [(PLAYER_TONE_DB, TONE_FILE_S)])
    # Long enough for a slow start of the player on a loaded machine, and a second past it.
    watch = watch_needle(meter, int((follow_s + 5.0) * 1000))
    again = session.play_file("player-again", sink.name, tone)
    t_play = again.wait_playing()
    samples = [s for s in watch.result() if s[0] >= t_play]
    assert samples and samples[-1][0] - t_play >= follow_s, "the watch ended too early"
    moved = next((t for t, f in samples if f is not None and f > 0), None)
    arrived = next((t for t, f in samples if f in targets), None)
    print(f"the needle moved {moved and moved - t_play} s and stood on {sorted(targets)} "
          f"{arrived and arrived - t_play} s after the player's stream appeared")
    assert moved is not None and moved - t_play <= follow_s, \
        f"the needle did not follow the player within {follow_s} s: " \
        f"{samples[:3]}...{samples[-3:]}"
    check_stands_on(meter, targets, "the needle on what plays again")
    assert meter.close() == 0


def meter_stream_node(session, pid):
    """The PipeWire node of the record stream of process `pid`, from pw-dump."""
    nodes = [o for o in session.audio.dump() if o.get("type") == "PipeWire:Interface:Node"]
    mine = [o for o in nodes
            if str(o["info"]["props"].get("application.process.id")) == str(pid)
            and o["info"]["props"].get("media.class") == "Stream/Input/Audio"]
    return mine[0] if len(mine) == 1 else None


def latency_seconds(text):
    """node.latency "frames/rate" as seconds."""
    frames, rate = text.split("/")
    return int(frames) / int(rate)


def scenario_graph_quantum(session, program):
    """On a PipeWire graph at 48 kHz with a client playing, the meter's record stream asks for
    no less latency than the graph's default quantum, and every driver of the graph keeps
    running at that quantum: metering does not make every node of the desktop, players and
    browsers included, wake more often."""
    session.sources[0].sine(-14)
    sink = session.add_sink(*SPEAKERS, rate=DESKTOP_RATE_HZ)
    player = session.play("player", sink.name)  # its default buffer leaves the quantum alone
    player.sine(-20)
    meter = Meter(session, program)
    meter.wait_frame(lambda f: f > 100, "the needle on the tone")
    session.wait_capture_stream(session.sources[0].name, "the meter recording tone A")
    node = wait_until(lambda: meter_stream_node(session, meter.proc.pid), 5.0,
                      "the meter's stream in the graph")
    latency = node["info"]["props"].get("node.latency")
    quanta = session.audio.driver_quanta()
    print(f"meter's node.latency {latency}; drivers' quanta {quanta}")
    default_s = harness.PIPEWIRE_QUANTUM / DESKTOP_RATE_HZ
    assert latency is not None and latency_seconds(latency) >= default_s - 1e-9, \
        f"the meter's stream asks for node.latency {latency}, below the graph's default " \
        f"{harness.PIPEWIRE_QUANTUM}/{DESKTOP_RATE_HZ}"
    assert quanta and set(quanta.values()) == {harness.PIPEWIRE_QUANTUM}, \
        f"drivers' quanta {quanta}, not {harness.PIPEWIRE_QUANTUM}"
    assert meter.close() == 0


SCENARIOS = {
    "silence_and_tone": (scenario_silence_and_tone, {}),
    "calibration": (scenario_calibration, {}),
    "device_switch": (scenario_device_switch, {}),
    "always_on_top": (scenario_always_on_top, {}),
    "persistence": (scenario_persistence, {}),
    "second_instance": (scenario_second_instance, {}),
    "no_audio_server": (scenario_no_audio_server, {"audio": False, "sources": ()}),
    "about_box": (scenario_about_box, {}),
    "menu_opening": (scenario_menu_opening, {}),
    "monitor_source": (scenario_monitor_source, {}),
    "player_monitor_by_number": (scenario_player_monitor("number"), PLAYER_SESSION),
    "player_monitor_from_menu": (scenario_player_monitor("menu"), PLAYER_SESSION),
    "player_monitor_as_default": (scenario_player_monitor("default"), PLAYER_SESSION),
    "player_monitor_switched": (scenario_player_monitor_switched, PLAYER_SESSION),
    "player_monitor_wide": (scenario_player_monitor_wide, PLAYER_SESSION),
    "player_monitor_after_suspend": (scenario_player_monitor_after_suspend, PLAYER_SESSION),
    "graph_quantum": (scenario_graph_quantum,
                      {"servers": ("pipewire",), "graph_rate": DESKTOP_RATE_HZ}),
}


if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,)}, servers=harness.SERVERS)
