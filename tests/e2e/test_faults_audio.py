#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Audio faults injected into the running Linux meter from outside: the audio server killed and
started again (PulseAudio, or pipewire-pulse on a PipeWire graph), PipeWire's graph itself
killed and started again, the metered source unloaded and loaded again, and a long run of
device switches. Each is checked on screen (the needle frame), in /proc and in the settings
file.

usage: test_faults_audio.py [--server pulseaudio|pipewire] --program PATH --tools DIR SCENARIO
       test_faults_audio.py [--server pulseaudio|pipewire] --list
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_stable, wait_until  # noqa: E402
from test_faults_common import resident_kib, thread_names  # noqa: E402
from test_linux_scenarios import (DEFAULT_SCALE, TONE_A, TONE_B, Meter,  # noqa: E402
                                  device_index, device_item_position, device_labels,
                                  expected_layout, title_for, write_settings)

REST_AFTER_LOSS_S = 1.0    # the needle is at rest this long after the audio is gone
RESUME_WITHIN_S = 3.0      # capture is back this long after the audio is
RETRY_WITHIN_S = 3.0       # with the server gone, the meter tries to reach it again this often
MENU_OPENS_WITHIN_S = 1.0  # the UI thread answers a right-click this fast, audio or not
CLOSE_WITHIN_S = 5.0
TONE_A_DB = -14.0          # the two sources carry tones whose needle frames lie far apart
TONE_B_DB = -17.0
SWITCHES = 200
WARM_UP_SWITCHES = 6       # libraries settle their own threads and caches first
RSS_GROWTH_LIMIT_KIB = 1024
SWITCH_TIMEOUT_S = 5.0
MENU_KEY_SEEN_S = 10.0     # a key the menu takes shows as a highlighted item by then
FAR_CORNER = (1270, 1010)  # where the mouse cannot touch a menu opened over the meter


def start_tones(session):
    a = session.sources[0]
    b = session.add_source(*TONE_B) if len(session.sources) < 2 else session.sources[1]
    a.sine(TONE_A_DB)
    b.sine(TONE_B_DB)
    return a, b


def tone_frames(db):
    return harness.expected_sine_frames(db, DEFAULT_SCALE)


def check_menu_answers(session, meter, device_count):
    """A right-click opens the whole menu at once (the UI thread is not waiting on the audio
    server), listing `device_count` devices."""
    w = meter.main_window()
    t0 = time.monotonic()
    session.click(3, w.x + w.width - 6, w.y + w.height - 6)
    popup = meter.wait_popups_shown(1)[0]
    opened_s = time.monotonic() - t0
    meter.wait_painted(popup)
    rows = meter.read_menu(popup)
    session.key("Escape")
    meter.wait_no_popups()
    assert opened_s < MENU_OPENS_WITHIN_S, f"the menu took {opened_s:.2f} s to open"
    assert harness.menu_layout(rows) == expected_layout(device_count), harness.menu_layout(rows)


def wait_resumed(session, meter, t_back, targets, what):
    """Waits for the needle to leave rest and settle on `targets`; returns the seconds from
    t_back to the first movement."""
    wid = meter.main_window().id

    def moved_at():
        return time.monotonic() if session.frame(wid, needle_area=True) not in (None, 0) else None

    first_move = wait_until(moved_at, RESUME_WITHIN_S + 2.0, f"the capture of {what} to resume",
                            interval=0.01)
    meter.wait_frame(harness.settled_frames_allowed(targets), f"the needle on {what} again",
                     timeout=3.0)
    print(f"capture of {what} resumed {first_move - t_back:.3f} s after it came back")
    return first_move - t_back


# --- scenarios -------------------------------------------------------------------------------

def scenario_server_killed(session, program):
    """The audio server dies under the meter: the needle falls to rest within a second, the
    window keeps its title and its menus, and closing it with no server still saves."""
    start_tones(session)
    write_settings(session, {"dbscale": DEFAULT_SCALE, "xpos": 40, "ypos": 30})
    meter = Meter(session, program)
    labels = device_labels(session)
    meter.wait_frame(tone_frames(TONE_A_DB), "the needle on the default source")
    title = meter.main_window().title
    assert title == title_for(labels[0]), title

    _, rest_s, samples = meter.watch_until_rest(2200, session.kill_audio)
    assert rest_s <= REST_AFTER_LOSS_S, f"the needle rested {rest_s:.2f} s after the server died"
    falling = [f for _, f in samples]
    assert falling == sorted(falling, reverse=True), "the needle rose with no audio server"

    assert meter.proc.alive(), "the meter ended with the audio server"
    with session.refuse_clients() as refused:
        for attempt in range(3):  # across several of the capture's reconnection attempts
            refused.wait_attempts(1, RETRY_WITHIN_S, f"reconnection attempt {attempt + 1}")
            check_menu_answers(session, meter, len(labels))
    assert meter.main_window().title == title, meter.main_window().title
    assert meter.frame() == 0
    assert meter.close_and_read(CLOSE_WITHIN_S) == {
        "device": 0, "xpos": 40, "ypos": 30, "topmost": 0, "dbscale": DEFAULT_SCALE}


def wait_reconnection_refused(session, graph):
    """Waits for a reconnection attempt of the meter to fail: turned away by a listener on the
    dead server's socket, or, with only the graph down, by pipewire-pulse itself."""
    if graph:
        before = session.audio.refused_clients()
        wait_until(lambda: session.audio.refused_clients() > before, RETRY_WITHIN_S,
                   "pipewire-pulse to turn the meter away")
        return
    with session.refuse_clients() as refused:
        refused.wait_attempts(1, RETRY_WITHIN_S, "the meter to try the server again")


def restart_scenario(named, graph=False):
    """The audio server dies and comes back with the same sources (graph: on PipeWire, the
    graph itself dies, wireplumber with it, while pipewire-pulse lives on and turns clients
    away until it is back): the capture resumes by itself on the source it had (the named one,
    or the server's default), with no warning and no change to the title or the stored device;
    the menu lists the sources the server has again (a restarted PipeWire graph comes back
    without the null sink its first start had)."""
    kill, back = ((Session.kill_graph, Session.restart_graph) if graph
                  else (Session.kill_audio, Session.start_audio))

    def body(session, program):
        a, b = start_tones(session)
        device = device_index(session, b.name) if named else 0
        source, db = (b, TONE_B_DB) if named else (a, TONE_A_DB)
        write_settings(session, {"device": device})
        meter = Meter(session, program)
        labels = device_labels(session)
        meter.wait_frame(tone_frames(db), f"the needle on {source.name}")
        title = meter.main_window().title

        _, rest_s, _ = meter.watch_until_rest(1800, lambda: kill(session))
        assert rest_s <= REST_AFTER_LOSS_S, f"rest {rest_s:.2f} s after the server died"
        check_menu_answers(session, meter, len(labels))
        wait_reconnection_refused(session, graph)

        back(session)
        t_back = time.monotonic()
        # Metering another source than the one chosen would settle elsewhere: the tones differ.
        resumed_s = wait_resumed(session, meter, t_back, tone_frames(db), source.name)
        assert resumed_s <= RESUME_WITHIN_S, f"capture resumed {resumed_s:.2f} s after the server"
        assert not [w for w in meter.windows() if w.viewable and "dialog" in w.types], \
            "a message box appeared on reconnecting"
        win = meter.main_window()
        assert win.title == title, win.title
        check_menu_answers(session, meter, len(device_labels(session)))
        assert meter.close_and_read(CLOSE_WITHIN_S)["device"] == device

    return body


def scenario_source_reloaded(session, program):
    """The metered source disappears (its module unloaded, as when a device is unplugged) and
    comes back, twice: the needle rests meanwhile and does not wander to the source still
    present, and the capture comes back by itself on the same source name (which the server
    gives a new index each time)."""
    a, b = start_tones(session)
    device = device_index(session, b.name)
    write_settings(session, {"device": device})
    meter = Meter(session, program)
    labels = device_labels(session)
    meter.wait_frame(tone_frames(TONE_B_DB), "the needle on source B")

    for cycle in range(2):
        index_before = dict((name, i) for i, name in session.server_sources())[b.name]
        _, rest_s, _ = meter.watch_until_rest(1800, b.unload)
        assert rest_s <= REST_AFTER_LOSS_S, f"cycle {cycle}: rest {rest_s:.2f} s after unplugging"
        check_menu_answers(session, meter, len(labels) - 1)  # the unplugged source is not listed
        win = meter.main_window()
        held = session.watch_frames(win.id, 1200, step_ms=5)
        assert {f for _, f in held} == {0}, \
            f"cycle {cycle}: with its source gone the needle showed {sorted({f for _, f in held})}"
        b.load()
        t_back = time.monotonic()
        index_after = dict((name, i) for i, name in session.server_sources())[b.name]
        assert index_after != index_before, "the server reused the source index"
        resumed_s = wait_resumed(session, meter, t_back, tone_frames(TONE_B_DB), b.name)
        assert resumed_s <= RESUME_WITHIN_S, \
            f"cycle {cycle}: capture resumed {resumed_s:.2f} s after the source came back"
        assert meter.main_window().title == title_for(b.description)
    assert meter.close_and_read(CLOSE_WITHIN_S)["device"] == device


def highlighted_item(meter, popup):
    """The index among the items of the menu's highlighted one, or None."""
    img = meter.menu_picture(popup)
    rows = harness.menu_items(harness.analyze_menu(img)) if img is not None else []
    return next((i for i, r in enumerate(rows) if r.highlighted), None)


def press_first_down(session, meter, popup):
    """Presses Down once in the freshly opened menu; returns the index of the item it
    highlights. From the moment the menu is shown, Qt hands it every key that reaches the
    program's windows, however late the program gets to them on a loaded machine: a second
    press sent because the first seemed slow would be taken as well, and move the highlight
    past the item counted from."""
    def taken():
        item = highlighted_item(meter, popup)
        return None if item is None else [item]

    session.xdotool("key", "Down")
    return wait_until(taken, MENU_KEY_SEEN_S, "the menu to take the Down key")[0]


def switch_device(session, meter, wid, index, title):
    """Chooses device `index` from the keyboard-opened context menu and waits for the title."""
    session.xdotool("key", "shift+F10")
    popup = wait_until(meter.popups, harness.DEFAULT_TIMEOUT_S, "the context menu",
                       interval=0.0)[0]
    # The device's item: About, then the devices (the separator takes no key).
    on = press_first_down(session, meter, popup)
    target = device_item_position(index) - 1
    assert on <= target, f"the menu is on item {on}, past device {index}"
    session.xdotool("key", "--delay", "2", *["Down"] * (target - on), "Return")
    wait_until(lambda: session.xdotool("getwindowname", wid).strip() == title, SWITCH_TIMEOUT_S,
               f"the switch to {title!r}", interval=0.0)


def scenario_device_switch_storm(session, program):
    """Hundreds of device switches in a row, through the context menu and the command handler,
    while both sources play: every switch completes (no deadlock), the process keeps the
    threads it had before the run and grows by less than 1 MB."""
    a, b = start_tones(session)
    meter = Meter(session, program)
    labels = device_labels(session)
    index_a, index_b = device_index(session, a.name), device_index(session, b.name)
    order = [index_b, index_a, 0]  # named sources and the server's default, each in turn
    titles = {i: title_for(labels[i]) for i in order}
    meter.wait_frame(tone_frames(TONE_A_DB), "the needle on the default source")
    session.move_mouse(*FAR_CORNER)
    wid = meter.main_window().id  # stays the same: nothing here re-creates the native window
    session.activate(wid)

    for i in range(WARM_UP_SWITCHES):
        switch_device(session, meter, wid, order[i % 3], titles[order[i % 3]])
    pid = meter.proc.pid
    threads_before = wait_stable(lambda: thread_names(pid), "the meter's threads to settle")
    rss_before = resident_kib(pid)

    t0 = time.monotonic()
    for i in range(SWITCHES):
        target = order[(WARM_UP_SWITCHES + i) % 3]
        switch_device(session, meter, wid, target, titles[target])
        assert meter.proc.alive(), f"the meter ended at switch {i}"
    run_s = time.monotonic() - t0
    last = order[(WARM_UP_SWITCHES + SWITCHES - 1) % 3]
    meter.wait_frame(tone_frames(TONE_B_DB if last == index_b else TONE_A_DB),
                     "the needle on the last device chosen", timeout=3.0)
    threads_after = wait_stable(lambda: thread_names(pid), "the meter's threads to settle")
    rss_after = resident_kib(pid)
    print(f"{SWITCHES} switches in {run_s:.1f} s; threads {threads_before} -> {threads_after}; "
          f"resident {rss_before} -> {rss_after} KiB")
    assert threads_after == threads_before, \
        f"threads before the switches: {threads_before}, after: {threads_after}"
    assert rss_after - rss_before < RSS_GROWTH_LIMIT_KIB, \
        f"resident memory grew by {rss_after - rss_before} KiB over {SWITCHES} switches"
    assert meter.close_and_read(CLOSE_WITHIN_S)["device"] == last


SCENARIOS = {
    "server_killed": (scenario_server_killed, {}),
    "server_restarted_named_source": (restart_scenario(named=True), {}),
    "server_restarted_default_source": (restart_scenario(named=False), {}),
    "graph_restarted_named_source": (restart_scenario(named=True, graph=True),
                                     {"servers": ("pipewire",)}),
    "graph_restarted_default_source": (restart_scenario(named=False, graph=True),
                                       {"servers": ("pipewire",)}),
    "source_reloaded": (scenario_source_reloaded, {}),
    "device_switch_storm": (scenario_device_switch_storm, {}),
}

if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,)}, name_prefix="faults-",
                         servers=harness.SERVERS)
