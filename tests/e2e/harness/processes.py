# SPDX-License-Identifier: MIT
"""Processes the harness starts, and the waits every check is built on.

Every process is recorded by PID when it starts and stopped by that PID, never by name: by its
session, at interpreter exit, on SIGTERM/SIGINT/SIGHUP, and (through PR_SET_PDEATHSIG) even when
the harness itself is killed. Every wait has a time limit.
"""

import atexit
import ctypes
import io
import os
import signal
import subprocess
import tempfile
import time

DEFAULT_TIMEOUT_S = 10.0
COMMAND_TIMEOUT_S = 10.0
POLL_INTERVAL_S = 0.02


class HarnessError(Exception):
    """The test environment could not be set up or driven (not a fault of the program)."""


class ScenarioSkipped(Exception):
    """This machine cannot give the scenario what it needs (the reason says what); the
    scenario ends with SKIP_EXIT_CODE, which the build registers as a skip."""


SKIP_EXIT_CODE = 77


_LIVE = {}  # pid -> Proc, every process started and not yet reaped
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child before exec: the child gets SIGKILL if the harness dies first.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    except OSError:
        pass


class Proc:
    """One started process. Output goes to a log file unless pipes were asked for."""

    def __init__(self, name, argv, env, log_dir, pipes=False, pass_fds=(), cwd=None):
        self.name = name
        self.argv = list(argv)
        self.log_path = os.path.join(log_dir, f"{name}.log")
        log = open(self.log_path, "ab")
        try:
            self.popen = subprocess.Popen(
                self.argv, env=env, cwd=cwd,
                stdin=subprocess.PIPE if pipes else subprocess.DEVNULL,
                stdout=subprocess.PIPE if pipes else log,
                stderr=log, pass_fds=pass_fds, start_new_session=True,
                preexec_fn=_die_with_parent)
        except OSError as e:
            raise HarnessError(f"cannot start {name} ({argv[0]}): {e}") from e
        finally:
            log.close()
        self.pid = self.popen.pid
        _LIVE[self.pid] = self

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout=DEFAULT_TIMEOUT_S):
        """Exit code; raises HarnessError when the process is still running after timeout."""
        try:
            rc = self.popen.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError(f"{self.name} (pid {self.pid}) still running after {timeout} s")
        _LIVE.pop(self.pid, None)
        return rc

    def signal(self, sig):
        if self.alive():
            os.kill(self.pid, sig)

    def stop(self, timeout=5.0):
        """SIGTERM, then SIGKILL when it does not end in time. Returns the exit code."""
        if self.alive():
            try:
                os.kill(self.pid, signal.SIGTERM)
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait(timeout=timeout)
            except ProcessLookupError:
                pass
        for stream in (self.popen.stdin, self.popen.stdout):
            if stream:
                try:
                    stream.close()
                except OSError:
                    pass
        _LIVE.pop(self.pid, None)
        return self.popen.poll()

    def log_tail(self, lines=20):
        try:
            with open(self.log_path, "r", errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""


def forget_live(proc):
    """Drops an ended process from the interpreter-exit list."""
    _LIVE.pop(proc.pid, None)


def _stop_all_live():
    for proc in reversed(list(_LIVE.values())):
        try:
            proc.stop(timeout=2.0)
        except Exception:  # keep stopping the others
            pass


def _exit_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


atexit.register(_stop_all_live)
for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_sig, _exit_on_signal)


def wait_exit_or_kill(proc, timeout):
    """The exit code, or None after killing a process that did not end in time (a hang)."""
    try:
        return proc.wait(timeout)
    except HarnessError:
        proc.stop(timeout=2.0)
        return None


def run(argv, env, timeout=COMMAND_TIMEOUT_S, check=True, input_text=None):
    """Runs a short command until it exits; returns its stdout as text. Its output goes through
    files, not pipes: a process it leaves running with its output inherited (a wine command
    that starts the prefix's services) would keep a pipe open long after the command ended."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            r = subprocess.run(argv, env=env, input=input_text, stdout=out, stderr=err,
                               text=True, timeout=timeout, preexec_fn=_die_with_parent)
        except subprocess.TimeoutExpired as e:
            raise HarnessError(f"{' '.join(argv)} took longer than {timeout} s") from e
        except OSError as e:
            raise HarnessError(f"cannot run {argv[0]}: {e}") from e
        stdout, stderr = _read_text(out), _read_text(err)
    if check and r.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed ({r.returncode}): {stderr.strip()}")
    return stdout


def _read_text(f):
    """The file's text with every line ending read as "\n", as text pipes give it."""
    f.seek(0)
    text = io.TextIOWrapper(f, encoding="utf-8", errors="replace", newline=None)
    try:
        return text.read()
    finally:
        text.detach()  # the file is closed by its owner


# --- waits -----------------------------------------------------------------------------------

def wait_until(predicate, timeout, what, interval=POLL_INTERVAL_S):
    """Polls predicate until it returns a true value, which is returned; raises AssertionError
    naming `what` after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def wait_stable(read, what, timeout=DEFAULT_TIMEOUT_S, apart_s=0.1, accept=None):
    """Reads until two reads apart_s apart agree (and, when given, accept(value) holds);
    returns that value. For states that settle without an event to wait for: a window the
    window manager is still placing, a picture still being painted."""
    state = {"last": read()}

    def settled():
        time.sleep(apart_s)
        value = read()
        same = value == state["last"]
        state["last"] = value
        return same and (accept is None or accept(value))

    try:
        wait_until(settled, timeout, what, interval=0.0)
    except AssertionError as e:
        raise AssertionError(f"{e} (last read: {state['last']!r})") from None
    return state["last"]


def assert_holds(predicate, hold_s, what, interval=POLL_INTERVAL_S):
    """Checks predicate throughout hold_s seconds: for something that must not happen, whose
    absence no single look can prove. Fails at the first look that finds it broken."""
    deadline = time.monotonic() + hold_s
    while True:
        assert predicate(), what
        if time.monotonic() >= deadline:
            return
        time.sleep(interval)
