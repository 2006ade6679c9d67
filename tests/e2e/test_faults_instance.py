#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The single-instance socket of the Linux meter under attack and after a crash: who can reach
it, clients that send junk, too much or nothing at all, and a socket left by a killed meter.
Checked from outside: socket files and their permissions, connections from another user, the
needle moving on screen while clients misbehave, a later start handing over or not.

usage: test_faults_instance.py --program PATH --tools DIR SCENARIO
"""

import os
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import assert_holds, wait_exit_or_kill, wait_stable, wait_until  # noqa: E402
from test_faults_common import unprivileged_ids  # noqa: E402
from test_linux_scenarios import (PROGRAM_NAME, TONE_A, Meter, expected_layout,  # noqa: E402
                                  write_settings)

SOCKET_NAME = "SwingarmClass"
CLOSE_WITHIN_S = 5.0
HANDOVER_WITHIN_S = 5.0
# The needle swings between these levels, so a window that stops repainting shows as a still
# needle. Its own pauses (pinned at the top, turning round) are far shorter than the limit.
SWING = (-30, -8, 200)           # dB, dB, ms per level
STILL_LIMIT_S = 0.45
JUNK_BYTES = 1024 * 1024
IDLE_CLIENTS = 20
HOLD_S = 3.0
DROPPED_WITHIN_S = 2.5           # an idle client is hung up on by then
REFUSED_WITHIN_S = 10.0          # a start that finds the guard taken waits 3 s for an answer
TOO_LONG_FOR_A_SOCKET = "d" * 110  # a folder name that leaves no room for a socket below it
WARNING_HOLD_S = 1.0             # watched for the meter window while the warning is open
NOTHING_HAPPENS_S = 0.5          # what a message would have done, it does by then


# --- sockets ---------------------------------------------------------------------------------

def find_sockets(root, skip=()):
    """Every socket named like the meter's below root."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
        for name in files:
            path = os.path.join(folder, name)
            if name == SOCKET_NAME and stat.S_ISSOCK(os.lstat(path).st_mode):
                found.append(path)
    return found


def connect(path, timeout=2.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    return s


def connect_as_other_user(path):
    """errno name of a connection attempt by the unprivileged user, or 'connected'."""
    code = ("import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX)\n"
            "try:\n"
            "    s.connect(sys.argv[1]); print('connected')\n"
            "except OSError as e:\n"
            "    import errno; print(errno.errorcode.get(e.errno, e.errno))\n")
    uid, gid = unprivileged_ids()
    r = subprocess.run(["/usr/bin/python3", "-c", code, path], user=uid, group=gid, extra_groups=[],
                       capture_output=True, text=True, timeout=10)
    return r.stdout.strip() or r.stderr.strip()


def hung_up(sock, timeout):
    """True when the other side closes the connection within timeout."""
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


# --- the meter -------------------------------------------------------------------------------

def swing_needle(session):
    session.sources[0].alternate(*SWING)


def longest_still(samples):
    """The longest time (s) the needle showed one frame, from (time, frame) samples."""
    longest, since, last = 0.0, None, None
    for t, f in samples:
        if f != last:
            since, last = t, f
        longest = max(longest, t - since)
    return longest


def watch_while(session, meter, duration_ms, action):
    """Samples the needle while action() runs; returns the samples."""
    watch = session.start_watch(meter.main_window().id, duration_ms, step_ms=5, needle_area=True)
    action()
    return watch.result()


def check_repainting(samples, what):
    shown = [f for _, f in samples if f is not None]
    assert len(shown) > 0.9 * len(samples), f"the meter picture broke while {what}"
    still = longest_still([(t, f) for t, f in samples if f is not None])
    assert still < STILL_LIMIT_S, f"the needle stood still {still:.2f} s while {what}"
    return still


def minimise(session, meter):
    win = meter.main_window()
    session.xdotool("windowminimize", "--sync", win.id)
    wait_until(lambda: not any(w.viewable for w in meter.windows() if w.id == win.id), 5.0,
               "the meter to be minimised")
    return win.id


def guard_lines(proc):
    """What a copy said on stderr about the single-instance guard."""
    with open(proc.log_path, errors="replace") as f:
        return [line.strip() for line in f if line.startswith("swingarm:")]


def windows_while_running(session, proc, timeout):
    """Waits for proc to end; returns its exit code (None when it hung) and the windows it
    showed meanwhile."""
    seen = {}
    deadline = time.monotonic() + timeout
    while proc.alive() and time.monotonic() < deadline:
        seen.update((w.id, w) for w in session.windows() if w.pid == proc.pid and w.viewable)
        time.sleep(0.02)
    return wait_exit_or_kill(proc, 1.0), list(seen.values())


def is_shown(meter, wid):
    return any(w.viewable for w in meter.windows() if w.id == wid)


def check_second_start_raises(session, program, meter, wid):
    """A real second start still reaches the first meter and brings it back."""
    second = session.spawn("swingarm-second", [program])
    assert wait_exit_or_kill(second, HANDOVER_WITHIN_S) == 0, "the second start did not hand over"
    wait_until(lambda: is_shown(meter, wid), 5.0, "the first meter to come back")


# --- scenarios -------------------------------------------------------------------------------

@dataclass
class RuntimePlace:
    name: str
    runtime: str      # "session": the session's private directory; "unset"; "foreign": a
    #                   directory of another user
    plant: tuple = ()  # names under TMPDIR made beforehand by another user, world-writable


RUNTIME_PLACES = [
    RuntimePlace("session_runtime_dir", "session"),
    RuntimePlace("no_runtime_dir", "unset"),
    RuntimePlace("runtime_dir_of_another_user", "foreign"),
    RuntimePlace("fallbacks_planted_by_another_user", "unset",
                 plant=("runtime-root", "swingarm-0")),
]


def scenario_socket_private(session, program):
    """Wherever the socket ends up (the session's runtime directory, a fallback in the
    temporary directory when there is none, or the private folder in the cache directory when
    the temporary ones belong to someone else), only this user can reach it: its folder is this
    user's own, the socket itself is owner-only, and another user is refused even when let
    through the folder. No socket lands in another user's folder."""
    tmpdir = os.path.join(session.tmp, "tmpdir")
    other = os.path.join(session.tmp, "other-user")
    for place in RUNTIME_PLACES:
        for path in (tmpdir, other):
            subprocess.run(["rm", "-rf", path], check=True)
            os.makedirs(path)
        os.chmod(session.tmp, 0o711)  # the other user may pass through to what is planted
        os.chmod(tmpdir, 0o1777)
        env = dict(session.env, TMPDIR=tmpdir)
        foreign = [other]
        if place.runtime == "unset":
            env.pop("XDG_RUNTIME_DIR")
        elif place.runtime == "foreign":
            env["XDG_RUNTIME_DIR"] = other
        for name in place.plant:
            foreign.append(os.path.join(tmpdir, name))
            os.makedirs(foreign[-1])
        for path in foreign:
            os.chown(path, *unprivileged_ids())
            os.chmod(path, 0o777)

        proc = session.spawn("swingarm", [program], env=env)
        meter = Meter(session, proc=proc)
        meter.main_window()
        # Listening starts before the window is shown; two equal looks make sure of it.
        sockets = wait_stable(lambda: find_sockets(session.tmp, skip=(session.server_dir,)),
                              f"{place.name}: the sockets to settle")
        for path in sockets:
            folder = os.path.dirname(path)
            assert not any(folder.startswith(f) for f in foreign), \
                f"{place.name}: socket in another user's folder: {path}"
            info, dir_info = os.stat(path), os.stat(folder)
            assert info.st_uid == os.getuid() and stat.S_IMODE(info.st_mode) & 0o077 == 0, \
                f"{place.name}: {path} is {oct(stat.S_IMODE(info.st_mode))}"
            assert dir_info.st_uid == os.getuid() and stat.S_IMODE(dir_info.st_mode) == 0o700, \
                f"{place.name}: {folder} is {oct(stat.S_IMODE(dir_info.st_mode))}"
            assert connect_as_other_user(path) == "EACCES", place.name
            os.chmod(folder, 0o711)  # through the folder, the socket's own mode must refuse
            try:
                assert connect_as_other_user(path) == "EACCES", f"{place.name}: socket mode"
            finally:
                os.chmod(folder, 0o700)
            connect(path).close()  # the same user gets in
        if place.runtime == "session":
            assert sockets == [os.path.join(session.runtime_dir, SOCKET_NAME)], sockets
        if not place.plant and place.runtime != "session":
            assert len(sockets) == 1, f"{place.name}: sockets {sockets}"
        if place.plant:
            assert [os.path.dirname(os.path.dirname(p)) for p in sockets] == \
                [env["XDG_CACHE_HOME"]], f"{place.name}: not guarded from the cache: {sockets}"
        session.close_window(meter.main_window().id)
        assert wait_exit_or_kill(proc, CLOSE_WITHIN_S) == 0, f"{place.name}: did not close"
        session.forget(proc)
        print(f"{place.name}: {sockets or 'no socket (runs unguarded)'}")


JUNK = [
    b"\x00",
    b"\xff\xfe\x00garbage\n",
    b"\n",
    b"hello there\n",
    bytes(range(256)),
]


def scenario_junk_clients(session, program):
    """Junk of every kind on the socket neither raises the minimised meter nor stops it; 1 MB of
    junk is cut off at once and the needle keeps moving while it is sent; afterwards a real
    second start still brings the meter back."""
    swing_needle(session)
    meter = Meter(session, program)
    path = os.path.join(session.runtime_dir, SOCKET_NAME)
    wid = minimise(session, meter)
    for junk in JUNK:
        with connect(path) as s:
            s.sendall(junk)
            assert hung_up(s, DROPPED_WITHIN_S), f"{junk[:16]!r}: the meter kept the connection"
    assert_holds(lambda: meter.proc.alive() and not is_shown(meter, wid), NOTHING_HAPPENS_S,
                 "junk ended the meter or brought it back")

    session.xdotool("windowmap", "--sync", wid)  # on screen again, to watch the needle
    result = {}

    def flood():
        with connect(path, timeout=5.0) as s:
            sent, chunk, t0 = 0, os.urandom(64 * 1024), time.monotonic()
            try:
                while sent < JUNK_BYTES:
                    sent += s.send(chunk)
            except (BrokenPipeError, ConnectionResetError, socket.timeout):
                pass
            result["sent"], result["s"] = sent, time.monotonic() - t0
            result["hung_up"] = hung_up(s, DROPPED_WITHIN_S)

    sender = threading.Thread(target=flood)
    samples = watch_while(session, meter, 2000, sender.start)
    sender.join(10.0)
    still = check_repainting(samples, "1 MB of junk arrived")
    assert result.get("hung_up"), f"the flood was not cut off: {result}"
    print(f"flood: {result['sent']} bytes taken in {result['s']:.3f} s; needle still at most "
          f"{still:.3f} s")

    wid = minimise(session, meter)
    check_second_start_raises(session, program, meter, wid)
    assert meter.proc.alive()
    session.close_window(meter.main_window().id)
    assert wait_exit_or_kill(meter.proc, CLOSE_WITHIN_S) == 0


def scenario_idle_clients(session, program):
    """Many clients connect and send nothing: the needle keeps moving while they hold on, each
    is hung up on after a short time, and then a real second start brings the meter back."""
    swing_needle(session)
    meter = Meter(session, program)
    path = os.path.join(session.runtime_dir, SOCKET_NAME)
    clients = []

    def connect_all():
        for _ in range(IDLE_CLIENTS):
            clients.append(connect(path))

    samples = watch_while(session, meter, int(HOLD_S * 1000), connect_all)
    still = check_repainting(samples, f"{IDLE_CLIENTS} clients held the socket")
    assert all(hung_up(c, DROPPED_WITHIN_S) for c in clients), "an idle client was kept"
    for c in clients:
        c.close()
    print(f"{IDLE_CLIENTS} idle clients: needle still at most {still:.3f} s")

    wid = minimise(session, meter)
    check_second_start_raises(session, program, meter, wid)
    session.close_window(meter.main_window().id)
    assert wait_exit_or_kill(meter.proc, CLOSE_WITHIN_S) == 0


def scenario_stale_socket(session, program):
    """A meter killed outright leaves its socket behind; the next start is not fooled by it
    (it shows its window and stays), and is then itself found by a later start."""
    path = os.path.join(session.runtime_dir, SOCKET_NAME)
    first = Meter(session, program)
    first.main_window()
    first.proc.signal(signal.SIGKILL)
    first.proc.wait(harness.DEFAULT_TIMEOUT_S)
    session.forget(first.proc)
    assert stat.S_ISSOCK(os.lstat(path).st_mode), "no socket was left to test with"

    t0 = time.monotonic()
    again = Meter(session, program)
    again.main_window()
    started_s = time.monotonic() - t0
    assert_holds(again.proc.alive, NOTHING_HAPPENS_S, "the next start handed over to the dead meter")
    wid = minimise(session, again)
    check_second_start_raises(session, program, again, wid)
    session.close_window(again.main_window().id)
    assert wait_exit_or_kill(again.proc, CLOSE_WITHIN_S) == 0
    assert not os.path.exists(path), "the socket outlived a meter that closed normally"
    print(f"started over a stale socket in {started_s:.2f} s")


@dataclass
class GuardPlace:
    name: str
    too_long: tuple   # which of "runtime", "cache" lie too deep for a socket
    hands_over: bool  # a second start reaches the first (else it is refused)


GUARD_PLACES = [
    GuardPlace("runtime_dir_too_deep_for_a_socket", ("runtime",), True),
    GuardPlace("runtime_and_cache_too_deep", ("runtime", "cache"), False),
]


def scenario_guard_fallbacks(session, program):
    """When the runtime directory cannot hold the socket, the meter listens in its private
    folder of the cache directory and a second start hands over to it. When no place can hold
    one, the first meter still runs, and a second start is refused (exit 1, one line on stderr,
    no window) rather than run as a second meter."""
    variables = {"runtime": "XDG_RUNTIME_DIR", "cache": "XDG_CACHE_HOME"}
    for place in GUARD_PLACES:
        env = dict(session.env)
        for where in place.too_long:
            folder = os.path.join(session.tmp, f"{place.name}-{where}", TOO_LONG_FOR_A_SOCKET)
            os.makedirs(folder)
            os.chmod(folder, 0o700)
            env[variables[where]] = folder
        first = Meter(session, proc=session.spawn("swingarm", [program], env=env))
        wid = minimise(session, first)
        second = session.spawn("swingarm-second", [program], env=env)
        code, seen = windows_while_running(session, second, REFUSED_WITHIN_S)
        assert not seen, f"{place.name}: the second start showed windows: {seen}"
        assert first.proc.alive(), f"{place.name}: the first meter ended"
        if place.hands_over:
            assert code == 0, f"{place.name}: the second start did not hand over ({code})"
            wait_until(lambda: is_shown(first, wid), 5.0, f"{place.name}: the first to come back")
            sockets = find_sockets(env["XDG_CACHE_HOME"])
            assert len(sockets) == 1, f"{place.name}: sockets in the cache folder: {sockets}"
            assert guard_lines(first.proc) == [], f"{place.name}: {guard_lines(first.proc)}"
            assert guard_lines(second) == [], f"{place.name}: {guard_lines(second)}"
        else:
            assert code == 1, f"{place.name}: a second start was not refused ({code})"
            said = (guard_lines(first.proc), guard_lines(second))
            assert [len(lines) for lines in said] == [1, 1], f"{place.name}: said {said}"
            session.xdotool("windowmap", "--sync", wid)
        session.forget(second)
        session.close_window(first.main_window().id)
        assert wait_exit_or_kill(first.proc, CLOSE_WITHIN_S) == 0, f"{place.name}: did not close"
        session.forget(first.proc)
        print(f"{place.name}: second start {'handed over' if code == 0 else 'refused'}; "
              f"first said {guard_lines(first.proc) or 'nothing'}")


def scenario_second_start_during_warning(session, program):
    """A second start while the first still shows its start-up warning (no audio server)
    hands over at once, but the first meter's window stays away until the warning is
    answered; then it appears with its menus and Always on Top set up, and comes forward."""
    write_settings(session, {"topmost": 1})
    first = Meter(session, program)
    box = first.dialog(PROGRAM_NAME)
    second = session.spawn("swingarm-second", [program])
    assert wait_exit_or_kill(second, HANDOVER_WITHIN_S) == 0, "the second start did not hand over"
    until = time.monotonic() + WARNING_HOLD_S
    while time.monotonic() < until:
        shown = [w for w in first.windows() if w.viewable and w.width == 304 and w.height == 192]
        assert not shown, "the meter window appeared while its start-up warning was open"
        time.sleep(0.05)

    session.activate(box.id)
    session.key("Return")
    wait_until(lambda: "above" in first.main_window().states, 5.0, "Always on Top")
    wait_until(lambda: session.active_window() == first.main_window().id, 5.0,
               "the meter to come forward")
    rows = first.read_menu(first.open_menu())
    assert harness.menu_layout(rows) == expected_layout(0), harness.menu_layout(rows)
    session.key("Escape")
    first.wait_no_popups()
    session.close_window(first.main_window().id)
    assert wait_exit_or_kill(first.proc, CLOSE_WITHIN_S) == 0


SCENARIOS = {
    "socket_private": (scenario_socket_private, {}),
    "junk_clients": (scenario_junk_clients, {}),
    "idle_clients": (scenario_idle_clients, {}),
    "stale_socket": (scenario_stale_socket, {}),
    "guard_fallbacks": (scenario_guard_fallbacks, {}),
    "second_start_during_warning": (scenario_second_start_during_warning,
                                    {"audio": False, "sources": ()}),
}

if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,)}, name_prefix="faults-")
