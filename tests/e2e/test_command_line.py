#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Linux program's command line, checked from outside: the exit code, stdout and stderr,
no core dump (the core size limit is lifted and the working directory watched), and the
settings left as they were. --help and --version answer with no display and no audio server;
an unknown option is a usage error; without a display the program says so in one line and
exits 1; Qt's own options still work.

usage: test_command_line.py --program PATH --tools DIR --version X.Y.Z SCENARIO
"""

import argparse
import ctypes
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402

RUN_TIMEOUT_S = 20.0
TRY_HELP = "Try 'swingarm --help'.\n"
NO_DISPLAY_LINE = re.compile(r"swingarm: cannot open display \S.*: set DISPLAY or WAYLAND_DISPLAY\n")
STORED = b"[General]\ndevice=0\nxpos=40\nypos=50\ntopmost=1\ndbscale=20\n"


class Home:
    """A private home, config, runtime directory and working directory, with no display and
    no audio server: what a terminal over SSH has."""

    def __init__(self, stored_settings):
        self.tmp = tempfile.mkdtemp(prefix="swingarm-cli-")
        for sub in ("home", "config", "runtime", "cwd", "pulse"):
            os.makedirs(os.path.join(self.tmp, sub), mode=0o700)
        self.config = os.path.join(self.tmp, "config")
        self.cwd = os.path.join(self.tmp, "cwd")
        client_conf = os.path.join(self.tmp, "pulse", "client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
            "HOME": os.path.join(self.tmp, "home"), "XDG_CONFIG_HOME": self.config,
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "runtime"),
            "PULSE_SERVER": "unix:" + os.path.join(self.tmp, "pulse", "none"),
            "PULSE_CLIENTCONFIG": client_conf,
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus"),
        }
        self.settings_path = os.path.join(self.config, "Quillon", "Swingarm3.conf")
        if stored_settings:
            os.makedirs(os.path.dirname(self.settings_path))
            with open(self.settings_path, "wb") as f:
                f.write(STORED)

    def settings_snapshot(self):
        """Every file under the config directory, with its bytes and modification time."""
        snapshot = {}
        for folder, _, files in os.walk(self.config):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    snapshot[path] = (f.read(), os.stat(path).st_mtime_ns)
        return snapshot

    def remove(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def die_with_parent():
    # Runs in the child before exec: it gets SIGKILL if this script dies first.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def allow_core_dumps():
    # Runs in the child: a crash would leave a core file in its working directory.
    resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    die_with_parent()


def run_program(program, args, env, cwd):
    """(exit code, stdout, stderr) of one run, checked for a crash: killed by a signal or a
    core file left behind fails."""
    r = subprocess.run([program, *args], env=env, cwd=cwd, capture_output=True, text=True,
                       timeout=RUN_TIMEOUT_S, preexec_fn=allow_core_dumps)
    assert r.returncode >= 0, f"{args}: killed by signal {-r.returncode}; stderr:\n{r.stderr}"
    cores = [n for n in os.listdir(cwd) if n.startswith("core")]
    assert not cores, f"{args}: left {cores}"
    return r.returncode, r.stdout, r.stderr


def check_runs(program, cases):
    """cases: (args, env changes, stored settings?, check(rc, out, err, home)). Each run must
    leave the settings exactly as they were (none written where there were none)."""
    for args, env_changes, stored, check in cases:
        home = Home(stored)
        try:
            env = dict(home.env, **env_changes)
            before = home.settings_snapshot()
            rc, out, err = run_program(program, args, env, home.cwd)
            try:
                check(rc, out, err, home)
            except AssertionError as e:
                raise AssertionError(f"{args} {env_changes}: {e}\nstdout: {out!r}\n"
                                     f"stderr: {err!r}") from None
            assert home.settings_snapshot() == before, f"{args}: the settings changed"
        finally:
            home.remove()


# --- scenarios -------------------------------------------------------------------------------

def scenario_help(program, tools, version):
    """--help: usage on stdout naming the options and this user's settings file, exit 0; with
    no display and no audio server, and with a display named that is not there."""
    def check(rc, out, err, home):
        assert rc == 0, rc
        assert out.startswith("Usage: swingarm"), out
        for part in ("--help", "--version", f"Settings file: {home.settings_path}\n"):
            assert part in out, part
        assert err == "", err
    check_runs(program, [
        (["--help"], {}, False, check),
        (["-h"], {}, True, check),
        (["--help"], {"DISPLAY": ":97"}, True, check),
    ])


def scenario_version(program, tools, version):
    """--version: "swingarm <version>" and exit 0, with no display and no audio server."""
    def check(rc, out, err, home):
        assert (rc, out, err) == (0, f"swingarm {version}\n", ""), (rc, out, err)
    check_runs(program, [
        (["--version"], {}, False, check),
        (["--version"], {}, True, check),
        (["-platform", "offscreen", "--version"], {"DISPLAY": ":97"}, False, check),
    ])
    # And on a desktop with an audio server, where the meter would start: no window.
    with harness.Session("cli_version", tools) as session:
        proc = session.spawn("swingarm", [program, "--version"], pipes=True)
        out, _ = proc.popen.communicate(timeout=RUN_TIMEOUT_S)
        assert proc.wait() == 0 and out.decode() == f"swingarm {version}\n", out
        assert not [w for w in session.windows() if w.pid == proc.pid], "--version showed a window"
        assert not os.path.exists(os.path.join(session.config_dir, "Quillon")), "settings written"


def scenario_unknown_option(program, tools, version):
    """An unknown option or an argument: one line naming it and the pointer to --help on
    stderr, nothing on stdout, exit 2; before any display is needed."""
    def expect_error(line):
        def check(rc, out, err, home):
            assert (rc, out) == (2, ""), (rc, out)
            assert err == line + "\n" + TRY_HELP, err
        return check
    check_runs(program, [
        (["--bogus"], {}, True, expect_error("swingarm: unrecognized option '--bogus'")),
        (["-display", ":0", "--verbose"], {},
         False, expect_error("swingarm: unrecognized option '--verbose'")),
        (["song.wav"], {"DISPLAY": ":97"}, True,
         expect_error("swingarm: unexpected argument 'song.wav'")),
        (["-platform"], {}, False, expect_error("swingarm: option '-platform' requires an argument")),
    ])


def scenario_no_display(program, tools, version):
    """No display to open (none set, or one nobody serves): one line on stderr, exit 1, no
    abort, the settings untouched."""
    def check(rc, out, err, home):
        assert rc == 1, rc
        assert NO_DISPLAY_LINE.fullmatch(err), err
        assert out == "", out
    unserved = {"DISPLAY": ":97", "XAUTHORITY": "/nonexistent"}
    check_runs(program, [
        ([], {}, True, check),
        ([], {}, False, check),
        ([], unserved, True, check),
        (["-style", "Fusion"], unserved, True, check),
        ([], {"QT_QPA_PLATFORM": "xcb"}, True, check),
    ])


def scenario_qt_options(program, tools, version):
    """Qt's own options still work: -display picks the display without DISPLAY set, -style
    is taken, and -platform offscreen runs the meter with no display at all (a second start
    finds it running and hands over)."""
    with harness.Session("cli_qt_options", tools) as session:
        env = dict(session.env)
        display = env.pop("DISPLAY")
        env.pop("QT_QPA_PLATFORM", None)
        proc = session.spawn("swingarm", [program, "-display", display, "-style", "Fusion"],
                             env=env)
        meter = harness.MeterProcess(session, proc)
        meter.main_window()
        assert meter.close() == 0

    home = Home(False)
    try:
        env = dict(home.env, QT_QPA_PLATFORM="offscreen")
        first = subprocess.Popen([program, "-platform", "offscreen"], env=home.env, cwd=home.cwd,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 preexec_fn=die_with_parent)
        try:
            socket_path = os.path.join(home.env["XDG_RUNTIME_DIR"], "SwingarmClass")
            wait_until(lambda: os.path.exists(socket_path) or first.poll() is not None,
                       harness.DEFAULT_TIMEOUT_S, "the offscreen meter to start")
            assert first.poll() is None, f"-platform offscreen ended with {first.returncode}"
            rc, _, err = run_program(program, [], env, home.cwd)
            assert rc == 0, f"the second start ended with {rc}: {err}"
            assert first.poll() is None, "the first meter ended"
        finally:
            first.send_signal(signal.SIGTERM)
            first.wait(timeout=RUN_TIMEOUT_S)
    finally:
        home.remove()


SCENARIOS = {
    "help": scenario_help,
    "version": scenario_version,
    "unknown_option": scenario_unknown_option,
    "no_display": scenario_no_display,
    "qt_options": scenario_qt_options,
}


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(SCENARIOS))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    SCENARIOS[args.scenario](os.path.abspath(args.program), args.tools, args.version)
    print(f"{args.scenario}: passed")


if __name__ == "__main__":
    main()
