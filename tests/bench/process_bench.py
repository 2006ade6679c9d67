#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The whole desktop's cost of the running meter, beside the peer a Linux user would otherwise run.

Starts the real Linux program on a private X display with a window manager and a private audio
server (PulseAudio, or a PipeWire graph with pipewire-pulse) whose pipe source carries exact
tones (tests/e2e/harness/), and in each regime measures three clients, one after the other, run
by run:

  meter      the Linux program;
  pavumeter  pavumeter --record, the peer (GTK, reads the default source, redraws at 25 Hz);
  none       no client at all: the harness alone (its drain recorder and tone writer), whose
             audio server CPU is the baseline the other two are charged against. The floor
             process (below) runs meanwhile.

The regimes:

  at rest  silence: the needle lies on frame 0 and nothing is presented;
  steady   a -14 dBFS sine at the default calibration: the needle stands on its frame;
  moving   a sine alternating between -40 and 0 dBFS every 50 ms: the needle moves on most
           ticks.

For every client and regime it reports the presents per second that reached the X server
(counted from outside with the DAMAGE extension on the client's window: one damage report per
drawing request), the client's CPU, the X server's CPU, the audio server's CPU (pulseaudio; or
pipewire + pipewire-pulse + wireplumber) and its extra over the run with no client in the same
regime, the whole cost (client + X server + audio server extra) and the client's peak resident
memory (VmHWM). CPU is run time in % of one core, summed over every thread from
/proc/<pid>/task/<tid>/schedstat (to the nanosecond; clock ticks are too coarse here). Each
client run starts a fresh process, so each peak is that of one run. With --runs N the whole
sequence is repeated N times and the tables give the mean, ± half the spread (max - min).

The floor is a process that only wakes every 10 ms (tools/wake_floor): a meter that ticks 100
times a second cannot cost less than that. It is measured in each run of each regime, during
the run with no client, so that it sees the same machine as the meter (measured once alone
before the runs, it read anywhere from 0.14 to 0.24 % here from one batch to the next).

usage: process_bench.py --build DIR [--windows-build DIR] [--seconds N] [--runs N]
                        [--regimes LIST] [--server pulse,pipewire] [--programs linux,windows]
                        [--also PROGRAM]... [--meter-args ARGS] [--scale 1[,RATIO...]]
                        [--threads] [--check]

With --scale 1,1.25,1.5,2 the Linux program is also measured on screens of those device pixels
per pixel (QT_SCALE_FACTOR, columns meter@1.25x, meter@1.5x, meter@2x). At 2 it draws the
artwork at twice the size and its needle is identified against that set; at other ratios the
artwork is made at the window's size, and the meter counts as started once its picture stands
still (the needle is not identified there).

Python 3 standard library only; everything started is stopped by its PID.
"""

import argparse
import ctypes
import ctypes.util
import os
import select
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import HarnessError  # noqa: E402

CLOCK_TICKS_PER_S = os.sysconf("SC_CLK_TCK")
DEFAULT_SECONDS = 30.0
DEFAULT_RUNS = 2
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
SERVERS = ("pulse", "pipewire")

# Goals for the Linux program.
GOAL_WHOLE_RATIO = 0.75      # its whole cost at most this times the peer's, in every regime
GOAL_FLOOR_RATIO = 2.5       # at rest and steady, its own process at most this times the floor
GOAL_PEAK_RSS_MB = 40.0
GOAL_PRESENTS_RATIO = (3.0, 4.0)  # moving: presents per second against the peer's redraws
# At other ratios than 1 (up to four times the pixels at 2), a moving needle at most half as
# much CPU again.
GOAL_PEAK_RSS_MB_2X = 48.0
GOAL_MOVING_CPU_FACTOR_2X = 1.5
# The ratios whose pictures tools/frame_probe identifies (drawn artwork sets).
DRAWN_SCALES = (1, 2)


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


def run_time_ns(pid):
    """{tid: run time in ns} of a process's living threads (empty once it has ended)."""
    result = {}
    task_dir = f"/proc/{pid}/task"
    try:
        tids = os.listdir(task_dir)
    except OSError:
        return result
    for tid in tids:
        try:
            with open(f"{task_dir}/{tid}/schedstat") as f:
                result[int(tid)] = int(f.read().split()[0])
        except OSError:
            continue  # ended meanwhile
    return result


class CpuMeter:
    """The CPU a set of processes uses from start() to stop(), to the nanosecond: the run time
    their threads gained, a thread started meanwhile counted whole. A thread that ends meanwhile
    takes its share with it; the coarser utime + stime of /proc/<pid>/stat, which keeps it,
    is used instead when it shows more than a clock tick beyond."""

    def __init__(self, pids):
        self.pids = list(pids)

    def start(self):
        self.t0 = time.monotonic()
        self.threads0 = {pid: run_time_ns(pid) for pid in self.pids}
        self.ticks0 = {pid: cpu_seconds(pid) for pid in self.pids}

    def stop(self):
        self.wall = time.monotonic() - self.t0
        self.threads1 = {pid: run_time_ns(pid) for pid in self.pids}
        self.ticks1 = {}
        for pid in self.pids:
            try:
                self.ticks1[pid] = cpu_seconds(pid)
            except OSError:
                pass  # ended: its figure stops at the last reading

    def seconds_of(self, pid):
        before, after = self.threads0[pid], self.threads1.get(pid, {})
        precise = sum(ns - before.get(tid, 0) for tid, ns in after.items()) / 1e9
        if pid in self.ticks1:
            coarse = self.ticks1[pid] - self.ticks0[pid]
            if coarse > precise + 1.0 / CLOCK_TICKS_PER_S:
                return coarse
        return precise

    def percent(self):
        """CPU % of one core of all the processes together."""
        return 100.0 * sum(self.seconds_of(pid) for pid in self.pids) / self.wall

    def threads(self):
        """[(label, CPU %)] of every thread alive at both ends, the busiest first."""
        rows = []
        for pid in self.pids:
            before, after = self.threads0[pid], self.threads1.get(pid, {})
            for tid, ns in after.items():
                if tid in before:
                    label = f"{process_name(pid)}/{thread_name(pid, tid)} ({tid})"
                    rows.append((label, 100.0 * (ns - before[tid]) / 1e9 / self.wall))
        return sorted(rows, key=lambda row: -row[1])


def thread_name(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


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


# Drawing requests the X server handles within this many milliseconds of the one before belong
# to one present (a present may send its picture in several rectangles; presents of a 100 Hz
# tick are 10 ms apart).
PRESENT_GAP_MS = 3


class PresentCounter:
    """Counts the drawing requests that change a window's contents, from its own X connection:
    a DAMAGE object reporting raw rectangles sends one or more events per request, the last
    with `more` clear. Requests the server handled within PRESENT_GAP_MS of each other count as
    one present. Counting runs on a thread of its own until stop()."""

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
        self._requests = 0
        self._last_ms = None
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
                    ms = event.damage.timestamp
                    with self._lock:
                        self._requests += 1
                        if self._last_ms is None or ms - self._last_ms > PRESENT_GAP_MS:
                            self._count += 1
                        self._last_ms = ms
            select.select([fd], [], [], 0.1)

    def count(self):
        """(presents, drawing requests) so far."""
        with self._lock:
            return self._count, self._requests

    def stop(self):
        self._stopping = True
        self._thread.join(timeout=2.0)
        self.xlib.XCloseDisplay(self.display)


# --- regimes and clients -----------------------------------------------------------------------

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


def find_meter_window(session, pid, scale=1):
    width, height = round(304 * scale), round(192 * scale)
    return session.wait_window(
        lambda w: w.pid == pid and w.viewable and not w.override_redirect
        and w.width == width and w.height == height, f"the meter window at {width}x{height}",
        STARTUP_TIMEOUT_S)


def find_top_window(session, pid, what):
    return session.wait_window(
        lambda w: w.pid == pid and w.viewable and not w.override_redirect, what,
        STARTUP_TIMEOUT_S)


class Client:
    """One of the measured clients: start() gives (process, window) once it records and shows
    its window, stop() ends it."""
    key = label = ""
    is_meter = False

    def start(self, session):
        raise NotImplementedError

    def extra_pids(self):
        """{column: [pid]} of further processes measured beside the client."""
        return {}

    def stop(self, session, proc, win):
        session.close_window(win.id)
        try:
            proc.wait(harness.DEFAULT_TIMEOUT_S)
        except HarnessError:
            proc.stop()
        session.forget(proc)


class MeterClient(Client):
    key, label, is_meter = "meter", "meter", True

    def __init__(self, program, argv=(), key=None, scale=1):
        self.program = program
        self.argv = list(argv)
        self.scale = scale
        self.identifies_frames = scale in DRAWN_SCALES
        if key:
            self.key = self.label = key

    def start(self, session):
        env = dict(session.env, QT_SCALE_FACTOR=f"{self.scale:g}") if self.scale != 1 else None
        proc = session.spawn("swingarm", [self.program, *self.argv], env=env)
        win = find_meter_window(session, proc.pid, self.scale)
        if self.identifies_frames:
            session.wait_frame(win.id, {REST_FRAME}, "the needle to rest", STARTUP_TIMEOUT_S)
        else:
            session.still_picture(win.id, "the meter's picture to stand still",
                                  STARTUP_TIMEOUT_S)
        session.wait_capture_stream(TONE[0], "the meter's record stream", timeout=STARTUP_TIMEOUT_S)
        return proc, win


def scaled_key(scale):
    """The column of the meter measured at `scale` device pixels per pixel."""
    return f"meter@{scale:g}x"


class PeerClient(Client):
    key, label = "pavumeter", "pavumeter"

    def start(self, session):
        if not shutil.which("pavumeter"):
            raise HarnessError("pavumeter is not installed (make bench-process installs it)")
        proc = session.spawn("pavumeter", ["pavumeter", "--record"])
        win = find_top_window(session, proc.pid, "the pavumeter window")
        session.wait_capture_stream(TONE[0], "pavumeter's record stream",
                                    timeout=STARTUP_TIMEOUT_S)
        return proc, win


class NoClient(Client):
    """No client; the floor process runs meanwhile (sample.extra["floor"])."""
    key, label = "none", "no client"

    def __init__(self, floor_program):
        self.floor_program = floor_program
        self.floor = None

    def start(self, session):
        self.floor = session.spawn("wake_floor", [self.floor_program])
        return None, None

    def extra_pids(self):
        return {"floor": [self.floor.pid]}

    def stop(self, session, proc, win):
        self.floor.stop()
        session.forget(self.floor)
        self.floor = None


# --- one measured run --------------------------------------------------------------------------

class Sample:
    """One client measured in one regime of one run. CPU figures in % of one core."""

    def __init__(self, run, regime, client):
        self.run = run
        self.regime = regime
        self.client = client
        self.presents_per_s = 0.0
        self.requests_per_s = 0.0   # drawing requests: a present may send several
        self.client_cpu = 0.0
        self.x_cpu = 0.0
        self.server_cpu = 0.0
        self.writer_cpu = 0.0
        self.peak_mb = 0.0
        self.threads = []         # [(label, CPU %)] of the client's and the server's threads
        self.extra = {}           # {column: CPU %} of further processes (Wine)
        self.notes = []


def check_still(session, wid, regime, when):
    """A note when the needle is not where the regime holds it still."""
    if regime.still_frames is None:
        return []
    frame = session.frame(wid)
    if frame in regime.still_frames:
        return []
    return [f"{when}: needle on frame {frame}, expected {sorted(regime.still_frames)}"]


def measure(session, server, sample, proc, win, seconds, extra=None):
    """Fills `sample` from `seconds` of the running regime. extra: {column: [pid]} of further
    processes whose CPU is reported by column."""
    extra = extra or {}
    sample.regime.apply_signal(session.sources[0])
    time.sleep(SETTLE_S)
    if sample.client.is_meter and sample.client.identifies_frames:
        sample.notes += check_still(session, win.id, sample.regime, "before")
    client = CpuMeter([proc.pid] if proc else [])
    x_server = CpuMeter([session.xvfb.pid])
    audio = CpuMeter(server.pids(session))
    writer = CpuMeter([session.sources[0].writer.pid])
    extras = {column: CpuMeter(pids) for column, pids in extra.items()}
    meters = [client, x_server, audio, writer, *extras.values()]
    counter = PresentCounter(session.display, win.id) if win else None
    try:
        presents0 = counter.count() if counter else (0, 0)
        for m in meters:
            m.start()
        time.sleep(seconds)
        for m in meters:
            m.stop()
        presents1 = counter.count() if counter else (0, 0)
    finally:
        if counter:
            counter.stop()
    if sample.client.is_meter and sample.client.identifies_frames:
        sample.notes += check_still(session, win.id, sample.regime, "after")
    sample.presents_per_s = (presents1[0] - presents0[0]) / client.wall
    sample.requests_per_s = (presents1[1] - presents0[1]) / client.wall
    sample.client_cpu = client.percent() if proc else 0.0
    sample.x_cpu = x_server.percent()
    sample.server_cpu = audio.percent()
    sample.writer_cpu = writer.percent()
    sample.extra = {column: m.percent() for column, m in extras.items()}
    sample.peak_mb = peak_rss_mb(proc.pid) if proc else 0.0
    sample.threads = client.threads() + audio.threads()
    return sample


# --- the audio servers ---------------------------------------------------------------------------

class PulseServer:
    key, label = "pulse", "PulseAudio"

    def session(self, name, tools):
        return harness.Session(name, tools, sources=(TONE,), server="pulseaudio")

    def pids(self, session):
        return [session.audio.proc.pid]


class PipeWireServer:
    """A private PipeWire graph at the tone's rate, with wireplumber and pipewire-pulse, which
    the clients reach; all three daemons are the audio server."""
    key, label = "pipewire", "PipeWire (pipewire-pulse)"

    def session(self, name, tools):
        return harness.Session(name, tools, sources=(TONE,), server="pipewire")

    def pids(self, session):
        graph = session.audio
        return [graph.pipewire.pid, graph.wireplumber.pid, graph.pulse.pid]


def server_named(key):
    for server in (PulseServer(), PipeWireServer()):
        if server.key == key:
            return server
    raise HarnessError(f"audio server '{key}' is not supported by this harness")


def run_linux(args, server, regimes):
    program = os.path.abspath(os.path.join(args.build, "app", "swingarm"))
    tools = os.path.abspath(os.path.join(args.build, "tools"))
    floor = os.path.join(tools, "wake_floor")
    for built in (program, floor):
        if not os.access(built, os.X_OK):
            raise HarnessError(f"{built} not built")
    clients = [MeterClient(program, args.meter_args)]
    # Further builds of the meter, measured in the same interleaving for a fair comparison.
    for i, other in enumerate(args.also):
        clients.append(MeterClient(os.path.abspath(other), args.meter_args, f"meter-{i + 2}"))
    for scale in sorted(args.scales - {1}):
        clients.append(MeterClient(program, args.meter_args, scaled_key(scale), scale=scale))
    clients += [PeerClient(), NoClient(floor)]
    samples = []
    with server.session(f"bench-{server.key}", tools) as session:
        for run in range(args.runs):
            for regime in regimes:
                for client in clients:
                    session.sources[0].silence()
                    proc, win = client.start(session)
                    try:
                        samples.append(measure(session, server, Sample(run, regime, client),
                                               proc, win, args.seconds, client.extra_pids()))
                    finally:
                        if proc:
                            client.stop(session, proc, win)
                    print_sample(samples[-1], args.threads)
    return samples


# --- Wine ------------------------------------------------------------------------------------

def load_wine_support():
    """The end-to-end tests' Wine prefix (tests/e2e/test_windows_scenarios.py); raises
    HarnessError when Wine is not installed."""
    import test_windows_scenarios as wine_tests
    return wine_tests


class WineMeterClient(MeterClient):
    key, label = "meter-exe", "swingarm.exe"

    def __init__(self, wine_tests, exe, env):
        super().__init__(exe)
        self.wine_tests = wine_tests
        self.env = env

    def start(self, session):
        proc = session.spawn("swingarm-exe", [self.wine_tests.WINE64, self.program],
                             env=self.env)
        win = find_meter_window(session, proc.pid)
        session.wait_frame(win.id, {REST_FRAME}, "the needle to rest", STARTUP_TIMEOUT_S)
        return proc, win


def run_wine(args, regimes):
    """The Windows program under Wine on PulseAudio, once per regime (reported only)."""
    exe = os.path.abspath(os.path.join(args.windows_build, "swingarm.exe"))
    tools = os.path.abspath(os.path.join(args.build, "tools"))
    wine_tests = load_wine_support()
    root = tempfile.mkdtemp(prefix="swingarm-bench-wine-")
    prefix = wine_tests.WinePrefix(os.path.join(root, "prefix"))
    server = PulseServer()
    samples = []
    try:
        prefix.create()
        with harness.Session("bench-wine", tools, sources=(TONE,)) as session:
            env = prefix.env(session.env)
            client = WineMeterClient(wine_tests, exe, env)
            try:
                for regime in regimes:
                    session.sources[0].silence()
                    proc, win = client.start(session)
                    others = [p for p in processes_with_env("WINEPREFIX", prefix.path)
                              if p != proc.pid]
                    extra = {
                        "wineserver": [p for p in others
                                       if process_name(p).startswith("wineserver")],
                        "other Wine": [p for p in others
                                       if not process_name(p).startswith("wineserver")]}
                    try:
                        samples.append(measure(session, server, Sample(0, regime, client),
                                               proc, win, args.seconds, extra))
                    finally:
                        client.stop(session, proc, win)
                    prefix.kill_server(env)  # every regime starts a fresh wineserver too
            finally:
                prefix.kill_server(env)
    finally:
        prefix.kill_server(prefix.plain_env())
        shutil.rmtree(root, ignore_errors=True)
    return samples


# --- the report ----------------------------------------------------------------------------

def print_sample(s, show_threads):
    print(f"  run {s.run + 1} {s.regime.label:<8} {s.client.label:<12}"
          f" presents/s {s.presents_per_s:6.1f} (requests {s.requests_per_s:6.1f})  client {s.client_cpu:6.3f} %"
          f"  X {s.x_cpu:6.3f} %  audio server {s.server_cpu:6.3f} %"
          f"  tone writer {s.writer_cpu:6.3f} %  peak RSS {s.peak_mb:5.1f} MB"
          + "".join(f"  {column} {pct:6.3f} %" for column, pct in s.extra.items()), flush=True)
    for note in s.notes:
        print(f"    note: {note}")
    if show_threads:
        for label, pct in s.threads:
            if pct >= 0.005:
                print(f"    thread {label:<44} {pct:7.3f} %")


class Row:
    """The mean and spread over the runs of one client in one regime."""

    def __init__(self, samples, baselines):
        self.samples = samples
        # The audio server's extra, run by run, over the run with no client in the same regime.
        extras = [s.server_cpu - baselines[s.run].server_cpu for s in samples]
        wholes = [s.client_cpu + s.x_cpu + e for s, e in zip(samples, extras)]
        self.values = {
            "presents": [s.presents_per_s for s in samples],
            "client": [s.client_cpu for s in samples],
            "x": [s.x_cpu for s in samples],
            "server": [s.server_cpu for s in samples],
            "extra": extras,
            "whole": wholes,
            "rss": [s.peak_mb for s in samples],
            "floor": [s.extra.get("floor", 0.0) for s in samples],
        }

    def mean(self, key):
        return statistics.fmean(self.values[key])

    def spread(self, key):
        return max(self.values[key]) - min(self.values[key])

    def cell(self, key, digits=2):
        return f"{self.mean(key):.{digits}f} ±{self.spread(key) / 2:.{digits}f}"


def client_keys(samples):
    """The clients' keys in the order they were measured."""
    keys = []
    for s in samples:
        if s.client.key not in keys:
            keys.append(s.client.key)
    return keys


def summarise(samples, regimes):
    """{(regime key, client key): Row}."""
    rows = {}
    for regime in regimes:
        of_regime = [s for s in samples if s.regime is regime]
        baselines = {s.run: s for s in of_regime if s.client.key == "none"}
        for key in client_keys(samples):
            chosen = [s for s in of_regime if s.client.key == key]
            if chosen:
                rows[(regime.key, key)] = Row(chosen, baselines)
    return rows


def print_summary(server, samples, regimes, runs):
    rows = summarise(samples, regimes)
    print(f"\n{server.label}: mean ±half the spread of {runs} run(s); CPU in % of one core; "
          f"whole = client + X server + audio server extra")
    print(f"  {'regime':<8} {'client':<12} {'presents/s':>12} {'client %':>14} {'X server %':>14}"
          f" {'audio server %':>14} {'audio extra %':>14} {'whole %':>14} {'peak MB':>8}")
    for regime in regimes:
        for key in client_keys(samples):
            row = rows.get((regime.key, key))
            if row is None:
                continue
            print(f"  {regime.label:<8} {key:<12} {row.cell('presents', 1):>12}"
                  f" {row.cell('client'):>14} {row.cell('x'):>14} {row.cell('server'):>14}"
                  f" {row.cell('extra') if key != 'none' else '':>14}"
                  f" {row.cell('whole') if key != 'none' else '':>14}"
                  f" {row.mean('rss') if key != 'none' else 0.0:>8.1f}")
    for regime in regimes:
        none = rows.get((regime.key, "none"))
        if none is not None:
            print(f"  {regime.label:<8} floor: a process that only wakes every 10 ms, "
                  f"{none.cell('floor', 3)} %")
    print()
    return goals(server, rows, regimes)


def goals(server, rows, regimes):
    """Prints each goal of the Linux program and whether it holds; returns the missed ones."""
    missed = []

    def report(text, met):
        print(f"  goal {text}: {'met' if met else 'MISSED'}")
        if not met:
            missed.append(f"{server.label}: {text}")

    for regime in regimes:
        meter, peer = rows.get((regime.key, "meter")), rows.get((regime.key, "pavumeter"))
        if meter is None:
            continue
        if peer is not None and peer.mean("whole") > 0:
            ratio = meter.mean("whole") / peer.mean("whole")
            report(f"{regime.label}: whole cost meter/pavumeter {ratio:.2f} <= "
                   f"{GOAL_WHOLE_RATIO}", ratio <= GOAL_WHOLE_RATIO)
            if regime.key == "moving" and peer.mean("presents") > 0:
                ratio = meter.mean("presents") / peer.mean("presents")
                low, high = GOAL_PRESENTS_RATIO
                report(f"{regime.label}: presents/s meter/pavumeter {ratio:.2f} in "
                       f"{low:g}-{high:g}", low <= ratio <= high)
        none = rows.get((regime.key, "none"))
        floor = none.mean("floor") if none is not None else 0.0
        if regime.key in ("rest", "steady") and floor > 0:
            ratio = meter.mean("client") / floor
            report(f"{regime.label}: meter process {ratio:.2f}x the floor <= "
                   f"{GOAL_FLOOR_RATIO}x", ratio <= GOAL_FLOOR_RATIO)
        peak = max(meter.values["rss"])
        report(f"{regime.label}: peak RSS {peak:.1f} MB < {GOAL_PEAK_RSS_MB:.0f} MB",
               peak < GOAL_PEAK_RSS_MB)
        for (regime_key, key), scaled in rows.items():
            if regime_key != regime.key or not key.startswith("meter@"):
                continue
            ratio = key[len("meter@"):]
            if regime.key == "moving" and meter.mean("client") > 0:
                factor = scaled.mean("client") / meter.mean("client")
                report(f"{regime.label}: meter at {ratio} {factor:.2f}x its CPU at 1x <= "
                       f"{GOAL_MOVING_CPU_FACTOR_2X}x", factor <= GOAL_MOVING_CPU_FACTOR_2X)
            peak = max(scaled.values["rss"])
            report(f"{regime.label}: peak RSS at {ratio} {peak:.1f} MB < "
                   f"{GOAL_PEAK_RSS_MB_2X:.0f} MB", peak < GOAL_PEAK_RSS_MB_2X)
    print()
    return missed


def print_wine(samples):
    columns = sorted({name for s in samples for name in s.extra})
    print("Windows program under Wine on PulseAudio (reported only)")
    print(f"  {'regime':<8} {'presents/s':>10} {'program %':>10} {'X server %':>11}"
          f" {'audio server %':>15}" + "".join(f" {c + ' %':>14}" for c in columns)
          + f" {'peak MB':>8}")
    for s in samples:
        print(f"  {s.regime.label:<8} {s.presents_per_s:>10.1f} {s.client_cpu:>10.3f}"
              f" {s.x_cpu:>11.3f} {s.server_cpu:>15.3f}"
              + "".join(f" {s.extra.get(c, 0.0):>14.3f}" for c in columns)
              + f" {s.peak_mb:>8.1f}")
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="Linux build directory")
    parser.add_argument("--windows-build", help="build directory holding swingarm.exe")
    parser.add_argument("--seconds", type=float, default=DEFAULT_SECONDS,
                        help=f"measured time per client and regime (default {DEFAULT_SECONDS:.0f})")
    parser.add_argument("--runs", type=int, default=DEFAULT_RUNS,
                        help=f"interleaved runs of every client (default {DEFAULT_RUNS})")
    parser.add_argument("--regimes", default=",".join(r.key for r in REGIMES),
                        help="comma-separated subset of " + ",".join(r.key for r in REGIMES))
    parser.add_argument("--server", default=",".join(SERVERS),
                        help="comma-separated audio servers: " + ",".join(SERVERS)
                        + " (default both)")
    parser.add_argument("--programs", default="linux,windows",
                        help="comma-separated subset of linux,windows (default both)")
    parser.add_argument("--meter-args", default="",
                        help="extra arguments for the Linux program (space-separated)")
    parser.add_argument("--also", action="append", default=[], metavar="PROGRAM",
                        help="a further build of the Linux program, measured beside the first "
                             "in the same runs (meter-2, meter-3, ...); may be repeated")
    parser.add_argument("--scale", default="1",
                        help="1, or 1 and further device pixel ratios to measure the Linux "
                             "program at as well, e.g. 1,1.25,1.5,2")
    parser.add_argument("--threads", action="store_true",
                        help="also show each thread's share of the client's and the audio "
                             "server's CPU")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 when a goal of the Linux program is missed")
    args = parser.parse_args()
    args.meter_args = args.meter_args.split()
    try:
        args.scales = {float(x) for x in args.scale.split(",") if x}
    except ValueError:
        args.scales = set()
    if 1 not in args.scales or min(args.scales) <= 0:
        parser.error(f"--scale takes 1 and further positive ratios (1,1.25,2), not {args.scale}")
    by_key = {r.key: r for r in REGIMES}
    try:
        regimes = [by_key[k] for k in args.regimes.split(",") if k]
    except KeyError as e:
        parser.error(f"unknown regime {e}")
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    servers = [k for k in args.server.split(",") if k]
    for key in servers:
        if key not in SERVERS:
            parser.error(f"unknown audio server '{key}'")

    print(f"{args.seconds:g} s per client and regime, after {SETTLE_S:g} s to settle, "
          f"{args.runs} run(s); CPU in % of one core; presents counted at the X server\n")
    programs = set(args.programs.split(","))
    missed = []
    if "linux" in programs:
        for key in servers:
            try:
                server = server_named(key)
            except HarnessError as e:
                print(f"{key}: not measured ({e})\n")
                missed.append(f"{key}: not measured")
                continue
            print(f"{server.label}, run by run "
                  f"({os.path.join(args.build, 'app', 'swingarm')}):")
            samples = run_linux(args, server, regimes)
            missed += print_summary(server, samples, regimes, args.runs)

    exe = None
    if args.windows_build and "windows" in programs:
        exe = os.path.join(args.windows_build, "swingarm.exe")
    if exe and os.path.exists(exe):
        try:
            print_wine(run_wine(args, regimes))
        except HarnessError as e:
            print(f"Windows program under Wine: not measured ({e})\n")
    elif exe:
        print(f"Windows program under Wine: {exe} not built\n")

    if args.check and missed:
        print("goals missed: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
