#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Linux program reports on stderr, read from its log: one line per change of state,
in the audio server's own words, and nothing while all is well.

usage: test_diagnostics.py --program PATH --tools DIR SCENARIO
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402

REFUSED = "swingarm: cannot connect to the audio server: "
RECONNECTED = "swingarm: connected to the audio server again"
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


SCENARIOS = {
    "server_arrives": (scenario_server_arrives, {"audio": False}),
}


if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (("swingarm_tone_a", "Test Tone A"),)})
