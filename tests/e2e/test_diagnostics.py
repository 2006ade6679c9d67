#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Linux program reports on stderr, read from its log: one line per change of state,
in the audio server's own words, and nothing while all is well; on Wayland itself (a private
headless weston), one line that the window's position and Always on Top are the compositor's.

usage: test_diagnostics.py --program PATH --tools DIR SCENARIO
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402

REFUSED = "swingarm: cannot connect to the audio server: "
RECONNECTED = "swingarm: connected to the audio server again"
COMPOSITOR = "swingarm: on Wayland the window's position and Always on Top are left to the compositor"
WARNING_CAPTION = "Swingarm"
STARTUP_TIMEOUT_S = 15.0
RECONNECT_TIMEOUT_S = 20.0


def program_lines(proc):
    """The program's own lines on stderr so far (Qt's and libraries' are not counted)."""
    with open(proc.log_path, errors="replace") as f:
        return [line.rstrip("\n") for line in f if line.startswith("swingarm:")]


def scenario_server_arrives(session, program):
    """Started with no audio server, the meter says once that the server refused it; when a
    server starts, it says once that it is connected again. Nothing else, and a clean close."""
    proc = session.spawn("swingarm", [program])
    meter = harness.MeterProcess(session, proc)
    box = session.wait_window(
        lambda w: w.pid == proc.pid and w.viewable and "dialog" in w.types
        and w.title == WARNING_CAPTION, "the warning box", STARTUP_TIMEOUT_S)
    wait_until(lambda: any(line.startswith(REFUSED) for line in program_lines(proc)),
               harness.DEFAULT_TIMEOUT_S, "the refusal on stderr")
    session.activate(box.id)
    session.key("Return")
    meter.main_window()

    session.start_audio()
    wait_until(lambda: RECONNECTED in program_lines(proc), RECONNECT_TIMEOUT_S,
               "the reconnection on stderr")
    assert meter.close() == 0

    lines = program_lines(proc)
    refusals = [line for line in lines if line.startswith(REFUSED)]
    assert len(refusals) == 1, f"the refusal was reported {len(refusals)} times: {lines}"
    assert refusals[0][len(REFUSED):].strip(), f"no reason given: {refusals[0]!r}"
    assert lines == [refusals[0], RECONNECTED], f"stderr held other lines: {lines}"


# A compositor without a screen and without helper clients: kiosk-shell offers the desktop
# shell protocol Qt's windows need and starts no programs of its own.
WESTON_CONFIG = "[core]\nshell=kiosk-shell.so\nidle-time=0\n[input-method]\npath=\n"
WAYLAND_SOCKET = "swingarm-wayland"


def start_weston(session):
    """A headless weston on a socket in the session's runtime directory; its WAYLAND_DISPLAY."""
    weston = shutil.which("weston")
    if weston is None:
        raise harness.HarnessError("weston is not installed; `make check` installs it")
    config = os.path.join(session.tmp, "weston.ini")
    with open(config, "w") as f:
        f.write(WESTON_CONFIG)
    proc = session.spawn("weston", [weston, "--backend=headless-backend.so",
                                    f"--socket={WAYLAND_SOCKET}", f"--config={config}"])
    socket = os.path.join(session.runtime_dir, WAYLAND_SOCKET)
    wait_until(lambda: os.path.exists(socket) or not proc.alive(), STARTUP_TIMEOUT_S,
               "weston's socket")
    if not proc.alive():
        raise harness.HarnessError(f"weston ended at start:\n{proc.log_tail()}")
    return WAYLAND_SOCKET


def scenario_wayland_compositor(session, program):
    """On Qt's Wayland platform the meter says once that its position and Always on Top are
    left to the compositor, and runs on; the same meter under X (the scenario above) does not."""
    session.sources[0].silence()
    env = dict(session.env, QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=start_weston(session))
    proc = session.spawn("swingarm", [program], env=env)
    wait_until(lambda: COMPOSITOR in program_lines(proc) or not proc.alive(), STARTUP_TIMEOUT_S,
               "the compositor's line on stderr")
    assert proc.alive(), f"the meter ended on Wayland:\n{proc.log_tail()}"
    harness.assert_holds(proc.alive, 1.0, "the meter running on Wayland")
    assert program_lines(proc) == [COMPOSITOR], program_lines(proc)
    proc.stop()


SCENARIOS = {
    "server_arrives": (scenario_server_arrives, {"audio": False}),
    "wayland_compositor": (scenario_wayland_compositor, {}),
}


if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (("swingarm_tone_a", "Test Tone A"),)})
