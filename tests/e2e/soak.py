#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Days on the desktop: the real meter left running for a long time with a moving signal, while
the desktop around it changes every few minutes.

Each run starts the program in the end-to-end harness (a private X display, openbox, a private
audio server with two pipe sources), feeds both sources a sine alternating between -40 and
0 dBFS every 50 ms (the needle moves on most ticks), and every few minutes does one of these,
in turn:

  device switch    another source chosen through the context menu;
  scale change     another calibration chosen through the Scale submenu;
  About box        "About Swingarm..." opened and closed;
  source reload    the metered source unloaded (as when a device is unplugged) and loaded again;
  server restart   the audio server the program talks to (pipewire-pulse on PipeWire) killed
                   and started again.

After each event the run waits until the meter has settled again: menus and boxes closed, the
title naming the chosen device, one capture stream open on its source and the needle moving.
In the first minute every event happens once, back to back, so that libraries settle their
caches and threads before the figures count; after that one event comes every SOAK_MINUTES/10
minutes (15 s at least), so that in 30 minutes each happens twice more.

Once a minute, always with the meter settled, it samples the program's resident memory, its
threads, its open descriptors and its CPU time. At the end the sources carry a steady tone and
the needle must stand exactly on the frame the harness's own arithmetic gives for it at the
calibration last chosen; then the meter is closed and the settings it saved must be the device
and the calibration last chosen.

A run fails when, against the sample at the end of the first minute, resident memory grew by
more than 1 MB, threads or descriptors grew at all, or the CPU of the last minutes exceeds that
of the first by more than noise; when the meter did not settle after an event, the needle is
not exact at the end, or the saved settings are not the last chosen. The Windows program runs
the same under Wine and is reported only.

usage: soak.py --build DIR [--windows-build DIR] [--minutes N] [--out DIR] RUN [RUN...]
  RUN: an audio server of the harness (pulseaudio, pipewire) for the Linux program, or wine.
  One RUN runs here and prints its table and verdict; several run side by side, each in a
  process of its own with its log in --out, and their tables follow.

Python 3 standard library only; everything started is stopped by its PID.
"""

import argparse
import glob
import os
import shutil
import statistics
import sys
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402

DEFAULT_MINUTES = 30
MINUTE_S = 60.0
EVENTS_PER_RUN = 10        # after the first minute: each of the five kinds twice
MIN_EVENT_INTERVAL_S = 15.0
LAST_EVENT_BEFORE_END_S = 20.0  # the last event leaves this long before the last sample
MOVING_DB = (-40.0, 0.0)
MOVING_HALF_PERIOD_MS = 50
SETTLE_TIMEOUT_S = 15.0
REST_TIMEOUT_S = 5.0       # the needle is at rest this long after the audio is gone
DEVICE_TITLE_TIMEOUT_S = 5.0
MOVING_FRAMES_SEEN = 3     # distinct frames off rest that show the needle moving
FINAL_FRAME_TIMEOUT_S = 10.0
RSS_GROWTH_LIMIT_KIB = 1024
CPU_NOISE_POINTS = 0.5     # CPU % of one core that a minute may differ by without a cause
CPU_NOISE_RATIO = 0.5      # ... or this share of the first minutes' CPU, whichever is more
CPU_MINUTES_COMPARED = 3   # medians of this many minutes at the start and at the end
CLOCK_TICKS_PER_S = os.sysconf("SC_CLK_TCK")
CHILD_SLACK_S = 900.0      # a run may take this much longer than its minutes (setup, Wine)
# Calibrations chosen in turn; each differs from the one before, the default (14) included.
SCALES = (20, 8, 26, 3, 14, 11)
TONES = (("swingarm_tone_a", "Test Tone A"), ("swingarm_tone_b", "Test Tone B"))
# The Linux program runs once on each audio server the harness can start.
LINUX_RUNS = tuple(getattr(harness, "SERVERS", ("pulseaudio",)))
RUNS = LINUX_RUNS + ("wine",)
REPORTED_ONLY = {"wine"}


# --- the process, seen from /proc ------------------------------------------------------------

@dataclass
class Sample:
    minute: int
    t: float          # CLOCK_MONOTONIC seconds
    rss_kib: int
    threads: int
    fds: int
    cpu_s: float      # utime + stime, every thread, living or ended
    cpu_percent: float = None  # of one core, since the sample before


def sample_process(pid, minute):
    """RSS, threads, open descriptors and CPU time of a running process, now."""
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.split()
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    fields = text[text.rindex(")") + 2:].split()  # the name may hold spaces and parentheses
    cpu_s = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS_PER_S  # fields 14, 15 of proc(5)
    return Sample(minute, time.monotonic(), int(status["VmRSS"][0]), int(status["Threads"][0]),
                  len(os.listdir(f"/proc/{pid}/fd")), cpu_s)


# --- the two programs, driven the same way -----------------------------------------------------

class LinuxProgram:
    """The Linux program in a harness session."""

    name = "Linux program"
    # The Linux program reopens a capture stream it lost by itself; the Windows program opens
    # one only when a device is chosen.
    resumes_capture = True

    def __init__(self, session, program):
        import test_linux_scenarios as scenarios
        self.scenarios = scenarios
        self.session = session
        self.labels = scenarios.device_labels(session)  # the list the program builds at start
        self.meter = scenarios.Meter(session, program)

    def choose_device(self, index):
        self.meter.choose(*["Down"] * self.scenarios.device_item_position(index), "Return")

    def choose_scale(self, k):
        position = self.scenarios.scale_item_position(len(self.labels))
        self.meter.choose(*["Down"] * position, "Right", *["Down"] * k, "Return")

    def marked_scale(self):
        rows = self.meter.open_scale_submenu(len(self.labels))
        self.session.key("Escape", "Escape")
        self.meter.wait_no_popups()
        return harness.marked_items(rows)

    def open_about(self):
        self.meter.open_menu()
        self.session.key("Down", "Return")
        return self.meter.dialog(self.scenarios.ABOUT_CAPTION)

    def dialogs(self):
        return [w for w in self.meter.windows() if w.viewable and "dialog" in w.types]

    def prepare(self):
        pass

    def saved(self):
        return self.meter.close_and_read()


class WineProgram(LinuxProgram):
    """The Windows program under Wine in a harness session (its menus are laid out alike)."""

    name = "Windows program under Wine"
    resumes_capture = False

    def __init__(self, session, exe, probe):
        import test_windows_scenarios as scenarios
        self.scenarios = scenarios
        self.session = session
        session.preset({})
        self.labels = scenarios.device_labels(session, probe)
        self.meter = scenarios.WinMeter(session, exe, probe)

    def choose_device(self, index):
        self.meter.choose(*["Down"] * (2 + index), "Return")

    def choose_scale(self, k):
        self.meter.choose(*["Down"] * (len(self.labels) + 2), "Right", *["Down"] * k, "Return")

    def marked_scale(self):
        rows = self.meter.open_scale_submenu()
        self.scenarios.close_menus(self.meter, 2)
        return self.scenarios.marked_items(rows)

    def dialogs(self):
        return [w for w in self.meter.windows()
                if w.viewable and w.title == self.scenarios.ABOUT_CAPTION]


# --- one soak run ----------------------------------------------------------------------------

class Soak:
    def __init__(self, run, session, program, minutes, out_dir):
        self.run = run
        self.session = session
        self.program = program
        self.minutes = minutes
        self.out_dir = out_dir
        self.t0 = None
        self.samples = []
        self.events = []    # (elapsed s, what, settled in s or None)
        self.problems = []  # what went wrong, in order
        self.notes = []     # what the program does by design and the run worked around
        self.device = 0     # index into the program's device list; the default at first
        self.scale = program.scenarios.DEFAULT_SCALE
        self.scale_turn = 0
        self.event_count = 0
        self.final_frame = None  # the frame the steady tone showed at the end, when exact
        self.final_db = None
        self.saved = None        # the settings stored at exit

    # -- what the meter shows and records from

    def elapsed(self):
        return time.monotonic() - self.t0 if self.t0 is not None else 0.0

    def log(self, text):
        print(f"[soak {self.run} {fmt_elapsed(self.elapsed())}] {text}", file=sys.stderr,
              flush=True)

    def metered_source(self):
        """The pipe source the chosen device records from (the default one for device 0)."""
        if self.device == 0:
            return self.session.sources[0]
        label = self.program.labels[self.device]
        return next(s for s in self.session.sources if s.description == label)

    def expected_title(self):
        label = self.program.labels[self.device]
        return harness.title_for(label)

    def wait_moving(self, timeout):
        """Waits until the needle has shown MOVING_FRAMES_SEEN distinct frames off rest."""
        seen = set()

        def moving():
            f = self.program.meter.frame()
            if f not in (None, 0):
                seen.add(f)
            return len(seen) >= MOVING_FRAMES_SEEN
        wait_until(moving, timeout, "the needle to move", interval=0.01)

    def wait_rest(self):
        self.program.meter.wait_frame({0}, "the needle to rest without audio",
                                      timeout=REST_TIMEOUT_S)

    def settle(self, what):
        """Waits until the meter is back to its steady state after `what`; returns the seconds
        it took, or None after recording why it did not."""
        t = time.monotonic()
        try:
            self.program.meter.wait_no_popups()
            wait_until(lambda: not self.program.dialogs(), SETTLE_TIMEOUT_S,
                       "every box to close")
            title = self.expected_title()
            wait_until(lambda: self.program.meter.main_window().title == title, SETTLE_TIMEOUT_S,
                       f"the title {title!r}")
            self.session.wait_capture_stream(self.metered_source().name,
                                             f"one capture stream on {self.metered_source().name}",
                                             timeout=SETTLE_TIMEOUT_S)
            self.wait_moving(SETTLE_TIMEOUT_S)
        except AssertionError as e:
            self.problem(f"after {what}: {e}")
            return None
        return time.monotonic() - t

    def problem(self, text):
        self.problems.append(f"{fmt_elapsed(self.elapsed())} {text}")
        self.log(f"PROBLEM: {text}")
        shot = os.path.join(self.out_dir, f"{self.run}-{len(self.problems)}.png")
        try:
            self.session.save_screenshot("root", shot)
            self.log(f"screenshot: {shot}")
        except HarnessError:
            pass

    # -- the events

    def switch_device(self):
        """Alternates between the two named sources (the first switch leaves the default)."""
        names = [d for _, d in TONES]
        current = self.program.labels[self.device] if self.device else None
        target = names[1] if current != names[1] else names[0]
        self.device = self.program.labels.index(target)
        self.program.choose_device(self.device)
        try:
            wait_until(lambda: self.program.meter.main_window().title == self.expected_title(),
                       DEVICE_TITLE_TIMEOUT_S, f"the title to name {target}")
        except AssertionError as e:
            self.problem(f"device switch: {e}")
        return f"device switch to {target} ({self.device})"

    def change_scale(self):
        k = SCALES[self.scale_turn % len(SCALES)]
        self.scale_turn += 1
        self.program.choose_scale(k)
        self.scale = k
        marked = self.program.marked_scale()
        if marked != [k]:
            self.problem(f"scale change to {k}: the Scale submenu marks {marked}")
        return f"scale change to {k}"

    def about_box(self):
        box = self.program.open_about()
        self.session.activate(box.id)
        self.session.key("Return")
        return "About box"

    def reload_source(self):
        source = self.metered_source()
        source.unload()
        try:
            self.wait_rest()
        except AssertionError as e:
            self.problem(f"source {source.name} unloaded: {e}")
        source.load()
        return f"source reload ({source.name})"

    def restart_server(self):
        """Kills the server the program talks to (pipewire-pulse on PipeWire) and starts it
        again with the sources in their first order."""
        self.session.kill_audio()
        try:
            self.wait_rest()
        except AssertionError as e:
            self.problem(f"audio server killed: {e}")
        self.session.start_audio()  # the tone writers keep their signal meanwhile
        return "server restart"

    # A device is chosen by its place in the list the program made at its last switch, and
    # the switch lists the server's sources again: the reloaded source comes back last, so the
    # restart that follows the reload puts the sources back in their order before the next
    # choice.
    EVENTS = (switch_device, change_scale, about_box, reload_source, restart_server)

    LOSES_CAPTURE = (reload_source, restart_server)

    def next_event(self):
        event = self.EVENTS[self.event_count % len(self.EVENTS)]
        self.event_count += 1
        t = self.elapsed()
        what = event(self)
        if event in self.LOSES_CAPTURE and not self.program.resumes_capture:
            what += self.choose_device_again(what)
        settled = self.settle(what)
        self.events.append((t, what, settled))
        rss = sample_process(self.program.meter.proc.pid, None).rss_kib / 1024
        self.log(f"{what}: " + (f"settled in {settled:.2f} s" if settled is not None
                                else "did not settle") + f", RSS {rss:.2f} MB")

    def choose_device_again(self, what):
        """For a program that does not reopen a lost capture by itself: once its needle lies
        at rest, chooses another device and then the one it had, as a user would."""
        try:
            self.wait_moving(SETTLE_TIMEOUT_S / 3)
            return ""
        except AssertionError:
            pass
        device = self.device
        other = next(i for i in range(1, len(self.program.labels)) if i != device)
        for index in (other, device):
            self.device = index
            self.program.choose_device(index)
            try:
                wait_until(lambda: self.program.meter.main_window().title ==
                           self.expected_title(), DEVICE_TITLE_TIMEOUT_S,
                           f"the title to name {self.program.labels[index]}")
            except AssertionError as e:
                self.problem(f"choosing the device again after {what}: {e}")
        self.notes.append(f"{fmt_elapsed(self.elapsed())} after {what}: capture did not resume "
                          "by itself; the device was chosen again")
        return ", device chosen again"

    # -- the run

    def take_sample(self, minute):
        s = sample_process(self.program.meter.proc.pid, minute)
        if self.samples:
            before = self.samples[-1]
            s.cpu_percent = 100.0 * (s.cpu_s - before.cpu_s) / (s.t - before.t)
        self.samples.append(s)
        self.log(f"minute {minute}: {format_row(s)}")

    def event_interval(self):
        return max(MIN_EVENT_INTERVAL_S, self.minutes * MINUTE_S / EVENTS_PER_RUN)

    def soak(self):
        interval = self.event_interval()
        last_event_at = self.minutes * MINUTE_S - LAST_EVENT_BEFORE_END_S
        self.program.meter.main_window()
        for s in self.session.sources:
            s.alternate(*MOVING_DB, MOVING_HALF_PERIOD_MS)
        self.t0 = time.monotonic()
        if self.settle("the start") is None:
            raise HarnessError(f"the meter did not come up: {self.problems[-1]}")
        self.take_sample(0)
        for _ in self.EVENTS:  # the first minute: each event once
            self.next_event()
        next_event_at = MINUTE_S
        for minute in range(1, self.minutes + 1):
            while next_event_at < minute * MINUTE_S and next_event_at <= last_event_at:
                self.sleep_until(next_event_at)
                self.next_event()
                next_event_at += interval
            self.sleep_until(minute * MINUTE_S)
            self.take_sample(minute)
        self.check_final()

    def sleep_until(self, elapsed_s):
        left = elapsed_s - self.elapsed()
        if left > 0:
            time.sleep(left)

    def check_final(self):
        """A steady tone must show exactly its frame; the saved settings are the last chosen."""
        db, frames = steady_tone(self.scale)
        for s in self.session.sources:
            s.sine(db)
        self.final_db = db
        try:
            self.final_frame = self.program.meter.wait_frame(
                frames, f"{db} dBFS at -{self.scale} dBFS = 0 VU to show frame {sorted(frames)}",
                timeout=FINAL_FRAME_TIMEOUT_S)
        except AssertionError as e:
            self.problem(f"the needle at the end: {e}")
        try:
            self.saved = self.program.saved()
        except AssertionError as e:
            self.problem(f"closing: {e}")
            return
        chosen = {"device": self.device, "dbscale": self.scale}
        got = {k: self.saved.get(k) for k in chosen}
        if got != chosen:
            self.problem(f"saved settings {self.saved}, not the last chosen {chosen}")

    # -- the verdict

    def growth_problems(self):
        """Growth from the sample after the first minute on."""
        if len(self.samples) < 2:
            return []
        base, found = self.samples[1], []
        rss = max(self.samples[1:], key=lambda s: s.rss_kib)
        if rss.rss_kib - base.rss_kib > RSS_GROWTH_LIMIT_KIB:
            found.append(f"RSS grew by {(rss.rss_kib - base.rss_kib) / 1024:.2f} MB by minute "
                         f"{rss.minute}")
        for attr, what in (("threads", "threads"), ("fds", "open descriptors")):
            grown = [s for s in self.samples[1:] if getattr(s, attr) > getattr(base, attr)]
            if grown:
                found.append(f"{what} grew from {getattr(base, attr)} to "
                             f"{getattr(grown[0], attr)} by minute {grown[0].minute}")
        first, last = cpu_medians(self.samples)
        if first is not None and last - first > max(CPU_NOISE_POINTS, CPU_NOISE_RATIO * first):
            found.append(f"CPU grew from {first:.2f} % to {last:.2f} % of one core")
        return found

    def report(self):
        """The table and the one-line verdict; returns True when the run passed."""
        lines = [f"Soak on {self.run}: {self.program.name}, {self.minutes} min, "
                 f"{len(self.events)} events (every {self.event_interval():.0f} s after the "
                 "first minute)",
                 f"  {'minute':>6} {'RSS MB':>8} {'threads':>8} {'fds':>5} {'CPU %':>7}"]
        lines += ["  " + format_row(s) for s in self.samples]
        problems = self.problems + self.growth_problems()
        lines += [f"  note: {n}" for n in self.notes]
        lines += [f"  problem: {p}" for p in problems]
        passed = not problems
        first, last = self.samples[min(1, len(self.samples) - 1)], self.samples[-1]
        cpu_first, cpu_last = cpu_medians(self.samples)
        cpu = (f"CPU {cpu_first:.2f} -> {cpu_last:.2f} %" if cpu_first is not None
               else f"CPU {last.cpu_percent:.2f} %" if last.cpu_percent is not None else "")
        needle = (f"needle exact (frame {self.final_frame} for {self.final_db} dBFS at "
                  f"scale {self.scale})" if self.final_frame is not None else "needle NOT exact")
        settings = (f"saved device {self.saved.get('device')}, scale {self.saved.get('dbscale')}"
                    if self.saved is not None else "nothing saved")
        verdict = "PASS" if passed else ("FAIL" if self.run not in REPORTED_ONLY else "REPORT")
        lines.append(
            f"verdict {self.run}: {verdict}"
            + (" (reported only)" if self.run in REPORTED_ONLY else "")
            + f": RSS {first.rss_kib / 1024:.2f} -> {last.rss_kib / 1024:.2f} MB, threads "
            f"{first.threads} -> {last.threads}, fds {first.fds} -> {last.fds}, {cpu}; {needle}; "
            f"{settings}" + (f"; {len(problems)} problem(s)" if problems else "")
            + (f"; capture chosen again {len(self.notes)} time(s)" if self.notes else ""))
        return "\n".join(lines), passed


def cpu_medians(samples):
    """Median CPU % of the first and of the last CPU_MINUTES_COMPARED minutes after the first
    (which holds the start and the first round of events); None when there are too few."""
    later = [s.cpu_percent for s in samples[2:] if s.cpu_percent is not None]
    if len(later) < 2:
        return None, None
    n = min(CPU_MINUTES_COMPARED, len(later) // 2)
    return statistics.median(later[:n]), statistics.median(later[-n:])


def steady_tone(k):
    """A tone level near -2 VU at calibration k whose frames the oracle can decide, and its
    frames."""
    for offset in (2.0, 2.5, 1.5, 3.0, 1.0, 3.5):
        db = -k - offset
        try:
            return db, harness.expected_sine_frames(db, k)
        except HarnessError:
            continue
    raise HarnessError(f"no decidable steady tone near -2 VU at calibration {k}")


def fmt_elapsed(s):
    return f"{int(s // 60):02d}:{int(s % 60):02d}"


def format_row(s):
    cpu = f"{s.cpu_percent:7.2f}" if s.cpu_percent is not None else f"{'-':>7}"
    return f"{s.minute:>6} {s.rss_kib / 1024:>8.2f} {s.threads:>8} {s.fds:>5} {cpu}"


# --- the runs ----------------------------------------------------------------------------------

def run_linux(run, args):
    program = os.path.abspath(os.path.join(args.build, "app", "swingarm"))
    tools = os.path.abspath(os.path.join(args.build, "tools"))
    if not os.access(program, os.X_OK):
        raise HarnessError(f"{program} not built")
    options = {} if run == "pulseaudio" else {"server": run}
    with harness.Session(f"soak-{run}", tools, sources=TONES, **options) as session:
        soak = Soak(run, session, LinuxProgram(session, program), args.minutes, args.out)
        soak.soak()
        return soak.report()


def run_wine(run, args):
    import test_windows_scenarios as wine
    exe = os.path.abspath(os.path.join(args.windows_build, "swingarm.exe"))
    probe = os.path.abspath(os.path.join(args.windows_build, "tests", "e2e", "windows_probe.exe"))
    tools = os.path.abspath(os.path.join(args.build, "tools"))
    for path in (exe, probe):
        if not os.path.exists(path):
            raise HarnessError(f"{path} not built")
    prefix = wine.WinePrefix(os.path.join(args.out, "wine-prefix"))
    prefix.create()
    try:
        with wine.WineSession(f"soak-{run}", tools, prefix, sources=TONES) as session:
            soak = Soak(run, session, WineProgram(session, exe, probe), args.minutes, args.out)
            soak.soak()
            return soak.report()
    finally:
        prefix.kill_server(prefix.plain_env())
        for path in (prefix.path, prefix.plain_env()["HOME"]):
            shutil.rmtree(path, ignore_errors=True)


def run_one(run, args):
    """Runs one soak here; prints its table and verdict (and writes them to --report)."""
    for stale in glob.glob(os.path.join(args.out, f"{run}-*.png")):  # an earlier run's
        os.unlink(stale)
    text, passed = (run_wine if run == "wine" else run_linux)(run, args)
    print(text, flush=True)
    if args.report:
        with open(args.report, "w") as f:
            f.write(text + "\n")
    return 0 if passed or run in REPORTED_ONLY else 1


def run_side_by_side(runs, args):
    """Each run in a process of its own (each has its own display and servers); then their
    tables in order. Fails when a run that counts failed."""
    children = {}
    for run in runs:
        report = os.path.join(args.out, f"{run}.txt")
        for stale in (report, os.path.join(args.out, f"{run}.log")):  # an earlier run's
            if os.path.exists(stale):
                os.unlink(stale)
        argv = [sys.executable, os.path.abspath(__file__), "--build", args.build,
                "--minutes", str(args.minutes), "--out", args.out, "--report", report, run]
        if args.windows_build:
            argv[4:4] = ["--windows-build", args.windows_build]
        children[run] = (harness.Proc(run, argv, dict(os.environ), args.out), report)
        print(f"soak {run}: log {children[run][0].log_path}", flush=True)
    failed = []
    for run, (proc, report) in children.items():
        rc = harness.wait_exit_or_kill(proc, args.minutes * MINUTE_S + CHILD_SLACK_S)
        if os.path.exists(report):
            with open(report) as f:
                print("\n" + f.read(), end="")
        else:
            print(f"\nsoak {run}: no report (exit {rc}); log tail:\n{proc.log_tail(40)}")
        if rc != 0 and run not in REPORTED_ONLY:
            failed.append(run)
    print("\nsoak: " + (f"FAILED on {', '.join(failed)}" if failed else "passed") +
          (f" ({', '.join(sorted(REPORTED_ONLY & set(runs)))} reported only)"
           if REPORTED_ONLY & set(runs) else ""))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="Linux build directory")
    parser.add_argument("--windows-build", help="build directory holding swingarm.exe")
    parser.add_argument("--minutes", type=int, default=DEFAULT_MINUTES)
    parser.add_argument("--out", default="build/soak", help="logs, reports, screenshots")
    parser.add_argument("--report", help="also write the table and verdict here (one run)")
    parser.add_argument("runs", nargs="+", choices=RUNS)
    args = parser.parse_args()
    if args.minutes < 1:
        parser.error("--minutes must be at least 1")
    if "wine" in args.runs and not args.windows_build:
        parser.error("the wine run needs --windows-build")
    args.out = os.path.abspath(args.out)
    os.makedirs(args.out, exist_ok=True)
    if len(args.runs) == 1:
        return run_one(args.runs[0], args)
    return run_side_by_side(args.runs, args)


if __name__ == "__main__":
    sys.exit(main())
