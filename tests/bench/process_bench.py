#!/usr/bin/python3
"""Whole-process cost of the running meter: CPU time, peak memory and presents per second.

Starts the real Linux program (and swingarm.exe under Wine, when built) on a private X display
with a window manager and a private PulseAudio server whose pipe source carries exact tones
(tests/e2e/harness/), and measures, for a fixed time in each regime:

  at rest  silence: the needle lies on frame 0 and nothing is presented;
  steady   a -14 dBFS sine at the default calibration: the needle stands on its frame;
  moving   a sine alternating between -40 and 0 dBFS every 50 ms: the needle moves on most
           ticks.

For each it reports the presents per second that reached the X server (counted from outside,
with the DAMAGE extension on the meter's window: one damage report per drawing request), the
program's CPU time (utime + stime of /proc/<pid>/stat) as a percentage of one core, the X
server's CPU time the same way, and the program's peak resident memory (VmHWM). Every regime
starts a fresh copy of the program, so each peak is that of one run. Under Wine the
wineserver and the prefix's other processes are reported in columns of their own.

First it measures the floor, for the same time: a process that only wakes every 10 ms
(tools/wake_floor). A meter that ticks 100 times a second cannot cost less than that.

With --scale 2 (or 1,2) the Linux program also runs on a screen of two device pixels per
pixel (QT_SCALE_FACTOR=2), where it draws the artwork at twice the size; its needle is then
identified against that set.

usage: process_bench.py --build DIR [--windows-build DIR] [--seconds N] [--regimes LIST]
                        [--programs linux,windows] [--scale 1|2|1,2] [--threads] [--check]

Python 3 standard library only; everything started is stopped by its PID.
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import HarnessError  # noqa: E402

CLOCK_TICKS_PER_S = os.sysconf("SC_CLK_TCK")
DEFAULT_SECONDS = 30.0
STARTUP_TIMEOUT_S = 20.0
# After the signal changes, how long before measuring: the needle reaches its frame (steady) or
# its pattern of rises and falls (moving) well within this.
SETTLE_S = 3.0
DEFAULT_SCALE = 14
TONE = ("swingarm_tone_a", "Test Tone A")
REST_FRAME = 0
STEADY_DB = -14.0
MOVING_DB = (-40.0, 0.0)
MOVING_HALF_PERIOD_MS = 50

# Goals for the Linux program (CPU % of one core; peak resident memory in MB).
GOAL_IDLE_CPU_PERCENT = 0.1
GOAL_MOVING_CPU_PERCENT = 0.5
GOAL_PEAK_RSS_MB = 40.0
# At two device pixels per pixel: four times the pixels, at most half as much CPU again.
GOAL_PEAK_RSS_MB_2X = 48.0
GOAL_MOVING_CPU_FACTOR_2X = 1.5


# --- /proc --------------------------------------------------------------------------------

def cpu_seconds(pid):
    """utime + stime of a process (every thread, living or ended), in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()  # the name may hold spaces and parentheses
    utime, stime = int(fields[11]), int(fields[12])  # fields 14 and 15 of proc(5)
    return (utime + stime) / CLOCK_TICKS_PER_S


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    raise HarnessError(f"no VmHWM for process {pid}")


def thread_times(pid):
    """{(tid, name): run time in seconds} of the living threads, to the nanosecond."""
    result = {}
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"{task_dir}/{tid}/schedstat") as f:
                run_ns = int(f.read().split()[0])
        except OSError:
            continue  # ended meanwhile
        result[(int(tid), name)] = run_ns / 1e9
    return result


def processes_with_env(name, value):
    """PIDs of the processes whose environment holds name=value."""
    wanted = f"{name}={value}".encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


# --- presents, counted from the X server -----------------------------------------------------

class XDamageNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("drawable", ctypes.c_ulong), ("damage", ctypes.c_ulong),
                ("level", ctypes.c_int), ("more", ctypes.c_int), ("timestamp", ctypes.c_ulong),
                ("area", ctypes.c_short * 4), ("geometry", ctypes.c_short * 4)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("damage", XDamageNotifyEvent),
                ("pad", ctypes.c_long * 24)]


XDAMAGE_REPORT_RAW_RECTANGLES = 0
XDAMAGE_NOTIFY = 0
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def _load_x_library(name, soname):
    path = ctypes.util.find_library(name) or soname
    try:
        return ctypes.CDLL(path)
    except OSError as e:
        raise HarnessError(f"cannot load {soname}: {e}") from e


class PresentCounter:
    """Counts the drawing requests that change a window's contents, from its own X connection:
    a DAMAGE object reporting raw rectangles sends one or more events per request, the last
    with `more` clear. Counting runs on a thread of its own until stop()."""

    def __init__(self, display_name, window_id):
        self.xlib = _load_x_library("X11", "libX11.so.6")
        self.xdamage = _load_x_library("Xdamage", "libXdamage.so.1")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for fn in ("XPending", "XConnectionNumber", "XFlush", "XCloseDisplay"):
            getattr(self.xlib, fn).argtypes = [ctypes.c_void_p]
        self.xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xlib.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
        self.xlib.XSetErrorHandler.restype = ctypes.c_void_p
        self.xdamage.XDamageQueryExtension.argtypes = [
            ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
        self.xdamage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.xdamage.XDamageCreate.restype = ctypes.c_ulong

        # A window that goes away must not end the benchmark through Xlib's default handler.
        self._ignore_errors = _X_ERROR_HANDLER(lambda _display, _event: 0)
        self.xlib.XSetErrorHandler(self._ignore_errors)
        self.display = self.xlib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise HarnessError(f"cannot open display {display_name}")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.xdamage.XDamageQueryExtension(self.display, ctypes.byref(event_base),
                                                  ctypes.byref(error_base)):
            self.xlib.XCloseDisplay(self.display)
            raise HarnessError("the X server has no DAMAGE extension")
        self.notify_type = event_base.value + XDAMAGE_NOTIFY
        self.xdamage.XDamageCreate(self.display, window_id, XDAMAGE_REPORT_RAW_RECTANGLES)
        # A new damage object reports the whole window once; that is no present.
        self.xlib.XSync(self.display, 0)
        initial = XEvent()
        while self.xlib.XPending(self.display):
            self.xlib.XNextEvent(self.display, ctypes.byref(initial))
        self._lock = threading.Lock()
        self._count = 0
        self._stopping = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        fd = self.xlib.XConnectionNumber(self.display)
        event = XEvent()
        while not self._stopping:
            while self.xlib.XPending(self.display):
                self.xlib.XNextEvent(self.display, ctypes.byref(event))
                if event.type == self.notify_type and not event.damage.more:
                    with self._lock:
                        self._count += 1
            select.select([fd], [], [], 0.1)

    def count(self):
        with self._lock:
            return self._count

    def stop(self):
        self._stopping = True
        self._thread.join(timeout=2.0)
        self.xlib.XCloseDisplay(self.display)


# --- one measured run --------------------------------------------------------------------------

class Regime:
    def __init__(self, key, label, apply_signal, still_frames):
        self.key = key
        self.label = label
        self.apply_signal = apply_signal  # (PipeSource) -> None
        self.still_frames = still_frames  # the frames the needle may stand on, or None


# The frame a -14 dBFS sine shows at the default calibration, from the meter's own arithmetic.
STEADY_FRAMES = harness.expected_sine_frames(STEADY_DB, DEFAULT_SCALE)
REGIMES = [
    Regime("rest", "at rest", lambda tone: tone.silence(), {REST_FRAME}),
    Regime("steady", "steady", lambda tone: tone.sine(STEADY_DB), STEADY_FRAMES),
    Regime("moving", "moving",
           lambda tone: tone.alternate(MOVING_DB[0], MOVING_DB[1], MOVING_HALF_PERIOD_MS), None),
]


class Result:
    def __init__(self, regime, presents_per_s, cpu_percent, x_cpu_percent, peak_mb,
                 extra=None, threads=None, notes=()):
        self.regime = regime
        self.presents_per_s = presents_per_s
        self.cpu_percent = cpu_percent
        self.x_cpu_percent = x_cpu_percent
        self.peak_mb = peak_mb
        self.extra = extra or {}      # {column: CPU %} of other processes (tone writer, Wine)
        self.threads = threads or []  # [(name, CPU %)] of the program's threads
        self.notes = list(notes)


def find_meter_window(session, pid, scale=1):
    return session.wait_window(
        lambda w: w.pid == pid and w.viewable and not w.override_redirect
        and w.width == 304 * scale and w.height == 192 * scale, "the meter window",
        STARTUP_TIMEOUT_S)


def check_still(session, wid, regime, when):
    """A note when the needle is not where the regime holds it still."""
    if regime.still_frames is None:
        return []
    frame = session.frame(wid)
    if frame in regime.still_frames:
        return []
    return [f"{when}: needle on frame {frame}, expected {sorted(regime.still_frames)}"]


def measure(session, pid, wid, regime, seconds, helpers=None):
    """Measures one program run for `seconds` once the regime's signal has settled. helpers:
    {pid: column} of further processes whose CPU time is reported, summed by column."""
    helpers = helpers or {}
    regime.apply_signal(session.sources[0])
    time.sleep(SETTLE_S)
    notes = check_still(session, wid, regime, "before")
    counter = PresentCounter(session.display, wid)
    try:
        x_pid = session.xvfb.pid
        start_threads = thread_times(pid)
        start = (time.monotonic(), cpu_seconds(pid), cpu_seconds(x_pid), counter.count(),
                 {h: cpu_seconds(h) for h in helpers})
        time.sleep(seconds)
        end = (time.monotonic(), cpu_seconds(pid), cpu_seconds(x_pid), counter.count(),
               {h: cpu_seconds(h) for h in helpers if os.path.exists(f"/proc/{h}")})
        end_threads = thread_times(pid)
    finally:
        counter.stop()
    notes += check_still(session, wid, regime, "after")
    wall = end[0] - start[0]

    def percent(cpu_s):
        return 100.0 * cpu_s / wall

    threads = sorted(((f"{key[0]} {key[1]}" + (" (main)" if key[0] == pid else ""),
                       percent(end_threads[key] - t))
                      for key, t in start_threads.items() if key in end_threads),
                     key=lambda item: -item[1])
    helper_cpu = {}
    for h, t in start[4].items():
        if h in end[4]:
            column = helpers[h]
            helper_cpu[column] = helper_cpu.get(column, 0.0) + percent(end[4][h] - t)
    return Result(regime, (end[3] - start[3]) / wall, percent(end[1] - start[1]),
                  percent(end[2] - start[2]), peak_rss_mb(pid), helper_cpu, threads, notes)


def measure_floor(args):
    """CPU % of one core of tools/wake_floor over `args.seconds`."""
    floor = os.path.abspath(os.path.join(args.build, "tools", "wake_floor"))
    if not os.access(floor, os.X_OK):
        raise HarnessError(f"{floor} not built")
    log_dir = tempfile.mkdtemp(prefix="swingarm-bench-floor-")
    proc = harness.Proc("wake_floor", [floor], dict(os.environ), log_dir)
    try:
        time.sleep(1.0)  # started and sleeping
        # Its one thread's run time, to the nanosecond: clock ticks are too coarse for this.
        start = (time.monotonic(), sum(thread_times(proc.pid).values()))
        time.sleep(args.seconds)
        end = (time.monotonic(), sum(thread_times(proc.pid).values()))
    finally:
        proc.stop()
        shutil.rmtree(log_dir, ignore_errors=True)
    return 100.0 * (end[1] - start[1]) / (end[0] - start[0])


def run_linux(args, regimes, scale=1):
    """The Linux program's results; at scale 2 it runs with QT_SCALE_FACTOR=2 (the probe
    compares a window of that size with the 2x artwork)."""
    program = os.path.abspath(os.path.join(args.build, "app", "swingarm"))
    tools = os.path.abspath(os.path.join(args.build, "tools"))
    if not os.access(program, os.X_OK):
        raise HarnessError(f"{program} not built")
    results = []
    with harness.Session("bench-linux", tools, sources=(TONE,)) as session:
        env = dict(session.env, QT_SCALE_FACTOR=str(scale)) if scale != 1 else None
        for regime in regimes:
            session.sources[0].silence()
            meter = session.spawn("swingarm", [program], env=env)
            win = find_meter_window(session, meter.pid, scale)
            session.wait_frame(win.id, {REST_FRAME}, "the needle to rest", STARTUP_TIMEOUT_S)
            # The tone writer wakes every 10 ms to write 10 ms of samples: what a thread that
            # does almost nothing 100 times a second costs on this machine.
            results.append(measure(session, meter.pid, win.id, regime, args.seconds,
                                   {session.sources[0].writer.pid: "tone writer"}))
            session.close_window(win.id)
            meter.wait(harness.DEFAULT_TIMEOUT_S)
            session.forget(meter)
    return results


# --- Wine ------------------------------------------------------------------------------------

def load_wine_support():
    """The end-to-end tests' Wine prefix (tests/e2e/test_windows_scenarios.py); raises
    HarnessError when Wine is not installed."""
    import test_windows_scenarios as wine_tests
    return wine_tests


def run_wine(args, regimes):
    exe = os.path.abspath(os.path.join(args.windows_build, "swingarm.exe"))
    tools = os.path.abspath(os.path.join(args.build, "tools"))
    wine_tests = load_wine_support()
    root = tempfile.mkdtemp(prefix="swingarm-bench-wine-")
    prefix = wine_tests.WinePrefix(os.path.join(root, "prefix"))
    results = []
    try:
        prefix.create()
        with harness.Session("bench-wine", tools, sources=(TONE,)) as session:
            env = prefix.env(session.env)
            try:
                for regime in regimes:
                    session.sources[0].silence()
                    meter = session.spawn("swingarm-exe", [wine_tests.WINE64, exe], env=env)
                    win = find_meter_window(session, meter.pid)
                    session.wait_frame(win.id, {REST_FRAME}, "the needle to rest",
                                       STARTUP_TIMEOUT_S)
                    helpers = {p: ("wineserver" if process_name(p).startswith("wineserver")
                                   else "other Wine") for p in
                               processes_with_env("WINEPREFIX", prefix.path) if p != meter.pid}
                    results.append(measure(session, meter.pid, win.id, regime, args.seconds,
                                           helpers))
                    session.close_window(win.id)
                    meter.wait(harness.DEFAULT_TIMEOUT_S)
                    session.forget(meter)
                    prefix.kill_server(env)  # every regime starts a fresh wineserver too
            finally:
                prefix.kill_server(env)
    finally:
        prefix.kill_server(prefix.plain_env())
        shutil.rmtree(root, ignore_errors=True)
    return results


# --- the report ----------------------------------------------------------------------------

def goal_of(result, scale=1, moving_1x=None):
    """(description, met) of the goal for a Linux result. At scale 2 moving may cost 1.5 times
    moving at 1x (moving_1x, when measured in the same run)."""
    limit = GOAL_MOVING_CPU_PERCENT if result.regime.key == "moving" else GOAL_IDLE_CPU_PERCENT
    rss = GOAL_PEAK_RSS_MB if scale == 1 else GOAL_PEAK_RSS_MB_2X
    text = f"< {limit} %"
    if scale != 1 and result.regime.key == "moving" and moving_1x is not None:
        limit = GOAL_MOVING_CPU_FACTOR_2X * moving_1x
        text = f"<= {GOAL_MOVING_CPU_FACTOR_2X:g} x 1x = {limit:.3f} %"
    met = result.cpu_percent <= limit and result.peak_mb < rss
    return f"{text}, < {rss:.0f} MB", met


def print_table(title, results, with_goals, show_threads, goal=goal_of):
    print(title)
    helpers = sorted({name for r in results for name in r.extra})
    header = (f"  {'regime':<9} {'presents/s':>10} {'program CPU %':>14} {'X server CPU %':>15}"
              f" {'peak RSS MB':>12}")
    header += "".join(f" {name + ' CPU %':>{max(len(name) + 6, 12)}}" for name in helpers)
    if with_goals:
        header += "  goal"
    print(header)
    for r in results:
        line = (f"  {r.regime.label:<9} {r.presents_per_s:>10.1f} {r.cpu_percent:>14.3f}"
                f" {r.x_cpu_percent:>15.3f} {r.peak_mb:>12.1f}")
        line += "".join(f" {r.extra.get(name, 0.0):>{max(len(name) + 6, 12)}.3f}"
                        for name in helpers)
        if with_goals:
            text, met = goal(r)
            line += f"  {text}: {'met' if met else 'MISSED'}"
        print(line)
        for note in r.notes:
            print(f"    note: {note}")
        if show_threads:
            for name, pct in r.threads:
                print(f"    thread {name:<30} {pct:8.3f} %")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="Linux build directory")
    parser.add_argument("--windows-build", help="build directory holding swingarm.exe")
    parser.add_argument("--seconds", type=float, default=DEFAULT_SECONDS,
                        help=f"measured time per regime (default {DEFAULT_SECONDS:.0f})")
    parser.add_argument("--regimes", default=",".join(r.key for r in REGIMES),
                        help="comma-separated subset of " + ",".join(r.key for r in REGIMES))
    parser.add_argument("--programs", default="linux,windows",
                        help="comma-separated subset of linux,windows (default both)")
    parser.add_argument("--scale", default="1",
                        help="device pixel ratios to run the Linux program at: 1, 2 or 1,2")
    parser.add_argument("--threads", action="store_true",
                        help="also show each thread's share of the program's CPU time")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 when a goal of the Linux program is missed")
    args = parser.parse_args()
    scales = [int(x) for x in args.scale.split(",") if x]
    if not scales or any(x not in (1, 2) for x in scales):
        parser.error(f"--scale takes 1, 2 or 1,2, not {args.scale}")
    by_key = {r.key: r for r in REGIMES}
    try:
        regimes = [by_key[k] for k in args.regimes.split(",") if k]
    except KeyError as e:
        parser.error(f"unknown regime {e}")

    print(f"{args.seconds:g} s per regime, after {SETTLE_S:g} s to settle; CPU in % of one core "
          f"(clock ticks of 1/{CLOCK_TICKS_PER_S} s); presents counted at the X server\n")
    programs = set(args.programs.split(","))
    missed = []
    if "linux" in programs:
        print(f"Floor: a process that only wakes every 10 ms costs {measure_floor(args):.3f} % "
              "of one core here\n")
        moving_1x = None
        for scale in sorted(scales):
            linux = run_linux(args, regimes, scale)
            if scale == 1:
                moving_1x = next((r.cpu_percent for r in linux if r.regime.key == "moving"), None)

            def goal(result, scale=scale):
                return goal_of(result, scale, moving_1x)
            at = "" if scale == 1 else f", QT_SCALE_FACTOR={scale}: the 608x384 artwork"
            print_table(f"Linux program ({os.path.join(args.build, 'app', 'swingarm')}{at})",
                        linux, True, args.threads, goal)
            missed += [f"{r.regime.label} at {scale}x" for r in linux if not goal(r)[1]]

    exe = None
    if args.windows_build and "windows" in programs:
        exe = os.path.join(args.windows_build, "swingarm.exe")
    if exe and os.path.exists(exe):
        try:
            wine = run_wine(args, regimes)
            print_table(f"Windows program under Wine ({exe}; reported only)", wine, False,
                        args.threads)
        except HarnessError as e:
            print(f"Windows program under Wine: not measured ({e})\n")
    elif exe:
        print(f"Windows program under Wine: {exe} not built\n")

    if args.check and missed:
        print("goals missed: " + ", ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
