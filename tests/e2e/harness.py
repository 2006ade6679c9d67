"""End-to-end harness: a private desktop and audio server for running the meter from outside.

A Session starts, each on private sockets under its own temporary directory:
  - Xvfb on a free display (Xvfb picks the number itself: -displayfd), 24-bit colour;
  - openbox, so that keyboard focus, stacking and _NET_WM_STATE work as on a desktop;
  - a PulseAudio server (optional) with a null sink and any number of pipe sources, each fed
    by tools/tone_writer (real-time paced exact samples) and drained by a parecord, so the
    fifo never stalls while no one else records;
and offers what the scenarios need: start programs, list windows, identify the needle frame
(tools/frame_probe), drive the mouse and keyboard (xdotool), read the clipboard (xclip), read
window properties (xprop), kill and restart the audio server, load and unload sources.

Every process is started by the Session, recorded by PID, and stopped by that PID, never by
name: on leaving the `with` block, at interpreter exit, on SIGTERM/SIGINT/SIGHUP, and (through
PR_SET_PDEATHSIG) even when the harness itself is killed. Every wait has a time limit.

Python 3 standard library only.
"""

import argparse
import atexit
import configparser
import ctypes
import json
import math
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

DEFAULT_TIMEOUT_S = 10.0
COMMAND_TIMEOUT_S = 10.0
SAMPLE_RATE_HZ = 44100
WINDOW_SAMPLES = 441  # the meter measures the newest 10 ms
SCREEN = "1280x1024x24"
REOPEN_WITHIN_S = 0.5  # a command that reopens the capture stream has done so by then


class HarnessError(Exception):
    """The test environment could not be set up or driven (not a fault of the program)."""


# --- processes -------------------------------------------------------------------------------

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
    """Runs a short command to completion; returns its stdout as text."""
    try:
        r = subprocess.run(argv, env=env, input=input_text, capture_output=True, text=True,
                           timeout=timeout, preexec_fn=_die_with_parent)
    except subprocess.TimeoutExpired as e:
        raise HarnessError(f"{' '.join(argv)} took longer than {timeout} s") from e
    if check and r.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
    return r.stdout


def wait_until(predicate, timeout, what, interval=0.02):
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


# --- the meter's arithmetic, recomputed independently --------------------------------------

# Lowest reading (VU) at which needle frame i is shown.
SCALE_TABLE = [
    -21.7900, -21.0398, -20.3356, -19.6721, -19.0451, -18.4508, -17.8861, -17.3484, -16.8352,
    -16.3447, -15.8749, -15.4244, -14.9917, -14.5757, -14.1751, -13.7889, -13.4164, -13.0566,
    -12.7089, -12.3725, -12.0468, -11.7313, -11.4254, -11.1287, -10.8407, -10.5611, -10.2893,
    -10.0932, -9.9017, -9.7147, -9.5319, -9.3532, -9.1784, -9.0072, -8.8397, -8.6755, -8.5147,
    -8.3570, -8.2023, -8.0505, -7.9016, -7.7553, -7.6117, -7.4705, -7.3318, -7.1955, -7.0614,
    -6.9295, -6.7998, -6.6721, -6.5464, -6.4226, -6.3007, -6.1806, -6.0623, -5.9457, -5.8308,
    -5.7175, -5.6057, -5.4955, -5.3868, -5.2795, -5.1736, -5.0691, -4.9660, -4.8641, -4.7635,
    -4.6642, -4.5661, -4.4691, -4.3733, -4.2787, -4.1851, -4.0926, -4.0012, -3.9108, -3.8213,
    -3.7329, -3.6455, -3.5589, -3.4733, -3.3886, -3.3048, -3.2218, -3.1397, -3.0584, -2.9779,
    -2.8983, -2.8194, -2.7412, -2.6639, -2.5872, -2.5113, -2.4361, -2.3616, -2.2877, -2.2146,
    -2.1421, -2.0702, -1.9990, -1.9284, -1.8584, -1.7890, -1.7202, -1.6520, -1.5844, -1.5173,
    -1.4508, -1.3849, -1.3194, -1.2545, -1.1901, -1.1263, -1.0629, -1.000009, -0.9376, -0.8757,
    -0.8143, -0.7533, -0.6928, -0.6327, -0.5731, -0.5139, -0.4552, -0.3968, -0.3389, -0.2815,
    -0.2244, -0.1677, -0.1114, -0.0555, 0.0000, 0.0586, 0.1168, 0.1745, 0.2319, 0.2890, 0.3456,
    0.4019, 0.4578, 0.5133, 0.5685, 0.6233, 0.6778, 0.7319, 0.7857, 0.8392, 0.8923, 0.9451,
    0.9975, 1.0497, 1.1015, 1.1530, 1.2043, 1.2552, 1.3058, 1.3561, 1.4061, 1.4558, 1.5053,
    1.5544, 1.6033, 1.6519, 1.7002, 1.7483, 1.7961, 1.8436, 1.8908, 1.9378, 1.9846, 2.0310,
    2.0773, 2.1233, 2.1690, 2.2145, 2.2597, 2.3048, 2.3495, 2.3941, 2.4384, 2.4825, 2.5264,
    2.5700, 2.6134, 2.6566, 2.6996, 2.7424, 2.7849, 2.8273, 2.8694, 2.9113, 2.9530, 2.9946,
]
assert len(SCALE_TABLE) == 193
EXACT_TABLE_ENTRIES = {131}  # the others are known to four decimals only
TABLE_PRECISION = 0.00006


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def sine_peak(db):
    return 32767.0 * 10.0 ** (db / 20.0)


def sine_samples(db, count, hz=1000.0, start=0):
    """Samples start..start+count-1 of tone_writer's `sine <db> <hz>`."""
    peak = sine_peak(db)
    out = []
    for n in range(start, start + count):
        v = peak * math.sin(2.0 * math.pi * hz * n / SAMPLE_RATE_HZ)
        r = int(math.floor(abs(v) + 0.5))
        out.append(max(-32768, min(32767, r if v >= 0 else -r)))
    return out


def measure_level(samples):
    """The Level in dBFS of a 10 ms window, rounded step by step as the meter rounds it."""
    total = 0.0
    for s in samples:
        total = f32(total + float(s) * float(s))
    mean = f32(total / f32(float(len(samples))))
    if mean < 1.0:
        return -90.0
    rms = f32(math.sqrt(mean))
    a = f32(rms / 32767.0 * f32(1.414213))
    g = f32(math.log10(a))
    return f32(20.0 * g)


def scale_frame(reading):
    """The needle frame the scale shows for a reading (VU); raises when the reading lies too
    close to an entry known only to four decimals to decide."""
    frame = 0
    for i, entry in enumerate(SCALE_TABLE):
        if i not in EXACT_TABLE_ENTRIES and abs(reading - entry) < TABLE_PRECISION:
            raise HarnessError(f"reading {reading} too close to scale entry {i} ({entry})")
        if f32(entry) <= reading:
            frame = i
    return frame


def expected_sine_frames(db, k, hz=1000.0):
    """Every frame the scale can show for `sine <db> <hz>` at calibration k: the meter's window
    may start at any sample, so every window position within one repeat of the tone counts."""
    period = SAMPLE_RATE_HZ
    for n in range(1, SAMPLE_RATE_HZ + 1):  # samples after which the tone repeats exactly
        if abs(hz * n / SAMPLE_RATE_HZ - round(hz * n / SAMPLE_RATE_HZ)) < 1e-12:
            period = n
            break
    samples = sine_samples(db, period + WINDOW_SAMPLES, hz)
    frames = set()
    for start in range(period):
        level = measure_level(samples[start:start + WINDOW_SAMPLES])
        frames.add(scale_frame(f32(level + float(k))))
    return frames


def settled_frames_allowed(targets):
    """Frames a needle resting on readings that flicker among `targets` may show: the targets,
    and one below the lowest (a 2-frame fall from one above overshoots by one for a tick)."""
    lo, hi = min(targets), max(targets)
    return set(range(max(0, lo - 1), hi + 1)) if hi - lo <= 2 else set(targets) | {lo - 1}


SETTLE_S = 0.3  # a frame held this long counts as where the needle rests


def settled_frame(samples, allowed, hold_s=SETTLE_S):
    """Time and index of the first sample from which every later sample, for at least hold_s,
    lies in `allowed`."""
    for i, (t, f) in enumerate(samples):
        if f in allowed and all(g in allowed for _, g in samples[i:]) \
                and samples[-1][0] - t >= hold_s:
            return t, i
    return None, None


def watch_after(session, wid, duration_ms, start, lead_s=0.1):
    """Watches the window's needle for duration_ms while start() (which returns the time its
    signal began) runs lead_s in; returns that time and the samples from it on."""
    watch = session.start_watch(wid, duration_ms)
    time.sleep(lead_s)
    t_start = start()
    return t_start, [s for s in watch.result() if s[0] >= t_start]


def check_rise(samples, t_tone, targets, max_rise_s, max_start_s=None, check_tick_steps=False):
    """The needle's rise in `samples` (watched from t_tone, when the tone began): the picture
    is whole throughout, the needle moves (within max_start_s of the tone, when given), climbs
    without falling back or overshooting onto the frames `targets` allow, in 0.28 s to
    max_rise_s from its first move, and with check_tick_steps by no more than 4 frames a tick
    between any two looks."""
    allowed = settled_frames_allowed(targets)
    assert all(f is not None for _, f in samples), "the meter picture was not intact throughout"
    moving = [(t, f) for t, f in samples if f > 0]
    assert moving, f"the needle never moved: {samples[-5:]}"
    t_start = moving[0][0]
    t_settled, i_settled = settled_frame(samples, allowed)
    assert t_settled is not None, f"never settled on {sorted(targets)}: last {samples[-5:]}"
    rise = [f for _, f in samples[:i_settled + 1]]
    assert rise == sorted(rise), f"the needle fell while rising: {rise}"
    assert max(f for _, f in samples) <= max(targets), "the needle overshot"
    if max_start_s is not None:
        assert t_start - t_tone < max_start_s, \
            f"the needle started {t_start - t_tone:.3f} s after the tone"
    if check_tick_steps:
        # Between two looks t apart, 4 per whole tick in t and 8 more for the ticks cut at
        # either end.
        rising = samples[:i_settled + 1]
        for (t1, f1), (t2, f2) in zip(rising, rising[1:]):
            limit = 4 * (int((t2 - t1) / 0.010) + 2)
            assert f2 - f1 <= limit, f"the needle rose {f2 - f1} frames in {t2 - t1:.3f} s"
    # 131 frames at 4 a tick take 33 ticks of 10 ms.
    rise_s = t_settled - t_start
    assert 0.28 <= rise_s <= max_rise_s, \
        f"rise to {rise[-1]} took {rise_s:.3f} s, not about 0.33 s"


def check_fall(samples, targets, max_fall_s):
    """The needle's fall in `samples` (watched from when the tone stopped) from the frames
    `targets` to rest: about 130 frames at 2 a tick, 65 ticks, so 0.55 s to max_fall_s."""
    falling = [(t, f) for t, f in samples if f is not None and f < min(targets) - 1]
    t_rest, _ = settled_frame(samples, {0}, hold_s=0.2)
    assert falling and t_rest is not None, f"the needle did not fall to rest: {samples[-5:]}"
    fall_s = t_rest - falling[0][0]
    assert 0.55 <= fall_s <= max_fall_s, \
        f"the fall to rest took {fall_s:.3f} s, not about 0.65 s"


def title_for(label):
    """The meter's title while it meters the device labelled `label`."""
    return f"Swingarm - {label}"


# --- windows and pictures ------------------------------------------------------------------

@dataclass
class WindowInfo:
    id: int
    viewable: bool
    override_redirect: bool
    x: int  # client area, root coordinates
    y: int
    width: int
    height: int
    pid: int
    types: tuple
    states: frozenset
    extents: tuple  # frame left, right, top, bottom
    wm_class: str
    title: str

    @property
    def frame_x(self):
        return self.x - self.extents[0]

    @property
    def frame_y(self):
        return self.y - self.extents[2]


def parse_windows(text):
    out = []
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) < 13:
            continue
        wid, mapped, override, x, y, w, h, pid, types, states, ext, wm_class = parts[:12]
        title = "\t".join(parts[12:])
        out.append(WindowInfo(
            id=int(wid, 16), viewable=mapped == "viewable", override_redirect=override == "1",
            x=int(x), y=int(y), width=int(w), height=int(h), pid=int(pid),
            types=tuple(t for t in types.split(",") if t != "-"),
            states=frozenset(s for s in states.split(",") if s != "-"),
            extents=tuple(int(v) for v in ext.split(",")), wm_class=wm_class, title=title))
    return out


@dataclass
class Image:
    """RGB picture, top row first."""
    width: int
    height: int
    rgb: bytes = field(repr=False)

    def crop(self, x, y, w, h):
        rows = [self.rgb[((y + r) * self.width + x) * 3:((y + r) * self.width + x + w) * 3]
                for r in range(h)]
        return Image(w, h, b"".join(rows))

    def save_ppm(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb)

    @staticmethod
    def from_ppm(data):
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        if fields[0] != b"P6" or fields[3] != b"255":
            raise HarnessError("not a binary 8-bit PPM")
        w, h = int(fields[1]), int(fields[2])
        pos += 1
        return Image(w, h, data[pos:pos + w * h * 3])


# --- menus read from their pictures ------------------------------------------------------

@dataclass
class MenuRow:
    kind: str          # "item" or "separator"
    top: int
    bottom: int
    highlighted: bool  # the row the keyboard or mouse is on
    mark_pixels: int   # pixels of an indicator (radio bullet, check box) left of the label
    dark_pixels: int   # dark pixels there: a bullet or a tick, not an empty box


INK_CONTRAST = 60      # sum of channel differences from the background that counts as ink
DARK_LUMA_SUM = 300    # r + g + b below this counts as dark
MARK_MIN_PIXELS = 8    # fewer indicator pixels than this is noise


def _most_common(values):
    counts = {}
    for v in values:
        counts[v] = counts.get(v, 0) + 1
    return max(counts.items(), key=lambda kv: kv[1])[0]


def analyze_menu(img, border=2):
    """The rows of a pop-up menu picture from top to bottom: items (a run of rows with ink:
    label glyphs, or a whole highlighted row) and separators (a one- or two-pixel line), with
    what stands in the indicator column left of the labels."""
    w, h = img.width, img.height
    rgb = img.rgb
    bg = _most_common(rgb[i:i + 3] for i in range(0, len(rgb), 3))

    def contrast(px, ref):
        return abs(px[0] - ref[0]) + abs(px[1] - ref[1]) + abs(px[2] - ref[2])

    table = [[rgb[(y * w + x) * 3:(y * w + x) * 3 + 3] for x in range(w)] for y in range(h)]

    def row(y):
        return table[y]

    bands, start = [], None
    for y in range(border, h - border):
        r = row(y)
        inked = any(contrast(r[x], bg) > INK_CONTRAST for x in range(border, w - border))
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            bands.append((start, y - 1))
            start = None
    if start is not None:
        bands.append((start, h - border - 1))

    rows, label_starts = [], []
    for top, bottom in bands:
        pixels = [p for y in range(top, bottom + 1) for p in row(y)[border:w - border]]
        local = _most_common(pixels)
        highlighted = contrast(local, bg) > INK_CONTRAST
        if bottom - top <= 1:
            rows.append(MenuRow("separator", top, bottom, False, 0, 0))
            continue
        ink_cols = [x for x in range(border, w - border)
                    if any(contrast(row(y)[x], local) > INK_CONTRAST for y in range(top, bottom + 1))]
        if not highlighted and ink_cols:
            label_starts.append(ink_cols[0])
        rows.append(MenuRow("item", top, bottom, highlighted, 0, 0))
    # Labels all start in one column; anything well left of it is an indicator.
    label_x = max(label_starts) if label_starts else w
    for r in rows:
        if r.kind != "item":
            continue
        y0, y1 = r.top, r.bottom
        if r.highlighted and r.bottom - r.top > 4:  # leave out the highlight's outline
            y0, y1 = r.top + 2, r.bottom - 2
        pixels = [row(y)[x] for y in range(y0, y1 + 1) for x in range(border + 2, label_x - 4)]
        local = _most_common([row(y)[x] for y in range(y0, y1 + 1) for x in range(border, w - border)])
        r.mark_pixels = sum(1 for p in pixels if contrast(p, local) > INK_CONTRAST)
        r.dark_pixels = sum(1 for p in pixels if p[0] + p[1] + p[2] < DARK_LUMA_SUM)
    return rows


def menu_layout(rows):
    """'i' per item and '-' per separator, e.g. 'i-iii-i-i'."""
    return "".join("i" if r.kind == "item" else "-" for r in rows)


def menu_items(rows):
    return [r for r in rows if r.kind == "item"]


def marked_items(rows):
    """Indexes (among the items) of rows showing a radio bullet or a tick."""
    return [i for i, r in enumerate(menu_items(rows)) if r.dark_pixels >= MARK_MIN_PIXELS]


class MeterProcess:
    """One running copy of a meter program in a session, seen from the X side. Subclasses start
    the program and set what differs between the programs."""

    STARTUP_TIMEOUT_S = 15.0
    FRAME_TIMEOUT_S = 5.0
    PAINT_S = 0.15        # a menu that has just appeared finishes painting in this time
    NEEDLE_AREA = False   # identify the needle frame from the needle's rectangle only

    def __init__(self, session, proc):
        self.session = session
        self.proc = proc

    def windows(self):
        return [w for w in self.session.windows() if w.pid == self.proc.pid]

    def main_window(self, timeout=None):
        """The meter's shown top-level window (searched again every time: its X window may be
        replaced)."""
        return self.session.wait_window(
            lambda w: w.pid == self.proc.pid and w.viewable and not w.override_redirect
            and "dialog" not in w.types and w.width == 304 and w.height == 192,
            "the meter window", self.STARTUP_TIMEOUT_S if timeout is None else timeout)

    def is_popup(self, w):
        return w.viewable and w.override_redirect

    def popups(self):
        return [w for w in self.windows() if self.is_popup(w)]

    def wait_popups(self, count):
        def enough():
            shown = self.popups()
            return shown if len(shown) >= count else None
        shown = wait_until(enough, DEFAULT_TIMEOUT_S, f"{count} pop-up menu(s)")
        time.sleep(self.PAINT_S)
        return shown

    def wait_no_popups(self):
        wait_until(lambda: not self.popups(), DEFAULT_TIMEOUT_S, "the menus to close")

    def open_menu(self):
        """Right-click near the lower right corner of the meter, clear of the needle; returns
        the pop-up window."""
        w = self.main_window()
        self.session.click(3, w.x + w.width - 6, w.y + w.height - 6)
        return self.wait_popups(1)[0]

    def read_menu(self, popup):
        return analyze_menu(self.session.screenshot(popup.id))

    def choose(self, *keys):
        """Opens the context menu, presses the keys and waits for every menu to close."""
        self.open_menu()
        self.session.key(*keys)
        self.wait_no_popups()

    def choose_device_carrying_needle(self, keys, description, watch_ms):
        """Chooses a device through the context menu with `keys` while watching the needle,
        waits for the title to name `description`, and checks the needle was carried over the
        change: restarted from rest it would climb through the low frames at 4 a tick; carried
        over, it only dips while the new stream starts."""
        watch = self.session.start_watch(self.main_window().id, watch_ms,
                                         needle_area=self.NEEDLE_AREA)
        time.sleep(0.1)
        self.choose(*keys)
        wait_until(lambda: self.main_window().title == title_for(description), 5.0,
                   f"the title to name {description}")
        samples = [f for _, f in watch.result() if f is not None]
        assert samples, "no frame seen across the switch"
        assert min(samples) > 60, f"the needle dropped to {min(samples)} across the switch"

    def frame(self):
        return self.session.frame(self.main_window().id, needle_area=self.NEEDLE_AREA)

    def wait_frame(self, accept, what, timeout=None, stable_for=SETTLE_S):
        return self.session.wait_frame(self.main_window().id, accept, what,
                                       self.FRAME_TIMEOUT_S if timeout is None else timeout,
                                       stable_for)

    def close(self, timeout=DEFAULT_TIMEOUT_S):
        """Closes the meter window as the window manager's close button does; returns the exit
        code."""
        self.session.close_window(self.main_window().id)
        return self.proc.wait(timeout)

    def watch_until_rest(self, duration_ms, inject):
        """Watches the needle while inject() takes the audio away; returns (t_inject, seconds
        until the needle is at rest for good, samples). The picture must stay whole throughout."""
        watch = self.session.start_watch(self.main_window().id, duration_ms,
                                         needle_area=self.NEEDLE_AREA)
        time.sleep(0.15)
        t_inject = time.monotonic()
        inject()
        samples = [s for s in watch.result() if s[0] >= t_inject]
        assert samples and all(f is not None for _, f in samples), \
            f"the meter picture was not intact while the audio was lost: {samples[-5:]}"
        t_rest = None
        for i, (t, _) in enumerate(samples):
            if all(g == 0 for _, g in samples[i:]):
                t_rest = t
                break
        assert t_rest is not None, f"the needle never came to rest: last {samples[-5:]}"
        print(f"needle at rest {t_rest - t_inject:.3f} s after the audio was lost")
        return t_inject, t_rest - t_inject, samples

    def close_and_read(self, timeout=DEFAULT_TIMEOUT_S):
        """Closes the meter as the close button does, which must end it with 0 (one that hangs
        is killed); returns the settings it stored, as stored_settings() reads them."""
        self.session.close_window(self.main_window().id)
        rc = wait_exit_or_kill(self.proc, timeout)
        assert rc == 0, f"closing ended with {rc} (None: hung)"
        return self.stored_settings()

    def stored_settings(self):
        """The settings the program has stored, {name: number}."""
        raise NotImplementedError


def run_scenario(scenarios, default_options, name_prefix=""):
    """Parses --program, --tools and a scenario name; runs that scenario in its own session.
    scenarios: name -> (function(session, program), session options). --list prints the
    names, one a line (the build registers one test per name)."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(scenarios))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("scenario", choices=sorted(scenarios))
    args = parser.parse_args()
    body, options = scenarios[args.scenario]
    options = dict(default_options, **options)
    run_in_session(Session(name_prefix + args.scenario, args.tools, **options), args.scenario,
                   lambda session: body(session, os.path.abspath(args.program)))


def run_in_session(session, name, body):
    """Runs body(session) in the started session; a failed check leaves a screenshot of the
    whole display in the session's folder."""
    with session:
        try:
            body(session)
        except AssertionError:
            session.save_screenshot("root", os.path.join(session.tmp, "failure.png"))
            raise
    print(f"{name}: passed")


# --- the Linux program's settings file ------------------------------------------------------

SETTING_NAMES = ("device", "xpos", "ypos", "topmost", "dbscale")


def read_settings_file(path, strict=True):
    """The five numbers of a settings file, {name: number}; other keys are allowed. strict: a
    key given twice, or bytes that are not UTF-8, are an error; otherwise the last one counts
    and such bytes are replaced."""
    with open(path, "rb") as f:
        data = f.read()
    parser = configparser.ConfigParser(interpolation=None, strict=strict)
    parser.read_string(data.decode("utf-8", errors="strict" if strict else "replace"))
    section = parser["General"] if parser.has_section("General") else parser.defaults()
    return {k: int(v.strip().strip('"')) for k, v in section.items() if k in SETTING_NAMES}


# --- audio sources -------------------------------------------------------------------------

class PipeSource:
    """A module-pipe-source of the session's server and the tone writer that feeds it. The
    writer lives as long as the session and survives server restarts and module reloads."""

    def __init__(self, session, name, description):
        self.session = session
        self.name = name
        self.description = description
        # The module makes the fifo itself and removes it when unloaded.
        self.fifo = os.path.join(session.pulse_dir, f"{name}.fifo")
        self.module = None
        self.drain = None
        self.writer = session.spawn(f"writer-{name}",
                                    [session.tool("tone_writer"), "--fifo", self.fifo], pipes=True)

    def command(self, line, timeout=5.0):
        """Sends one command to the writer; returns the CLOCK_MONOTONIC time (s) at which the
        first chunk of the new signal had been written."""
        if not self.writer.alive():
            raise HarnessError(f"tone writer for {self.name} ended:\n{self.writer.log_tail()}")
        self.writer.popen.stdin.write((line + "\n").encode())
        self.writer.popen.stdin.flush()
        out = self.writer.popen.stdout
        deadline = time.monotonic() + timeout
        reply = b""
        while not reply.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                raise HarnessError(f"tone writer for {self.name} did not answer '{line}'")
            byte = os.read(out.fileno(), 1)
            if not byte:
                raise HarnessError(f"tone writer for {self.name} closed its output")
            reply += byte
        words = reply.decode().split()
        if words[0] != "ok":
            raise HarnessError(f"tone writer rejected '{line}': {reply.decode().strip()}")
        return int(words[1]) / 1e9

    def sine(self, db, hz=1000.0):
        return self.command(f"sine {db} {hz}")

    def silence(self):
        return self.command("silence")

    def alternate(self, db1, db2, ms, hz=1000.0):
        return self.command(f"alternate {db1} {db2} {ms} {hz}")

    def load(self):
        """Loads the module on the running server and starts its drain."""
        if os.path.exists(self.fifo):
            os.unlink(self.fifo)  # left by a killed server; the module will not reuse it
        props = f"device.description=\"{self.description}\""
        out = self.session.pactl(
            "load-module", "module-pipe-source", f"source_name={self.name}", f"file={self.fifo}",
            "format=s16le", f"rate={SAMPLE_RATE_HZ}", "channels=1",
            f"source_properties='{props}'")
        self.module = int(out.strip())
        self.drain = self.session.spawn(
            f"drain-{self.name}",
            ["parecord", "--raw", f"--device={self.name}", "--latency-msec=20", "/dev/null"])

    def unload(self):
        """Removes the source from the server (as when a device is unplugged)."""
        if self.module is not None:
            self.session.pactl("unload-module", str(self.module))
            self.module = None
        self._stop_drain()

    def _stop_drain(self):
        if self.drain is not None:
            self.drain.stop()
            self.drain = None


class FrameWatch:
    def __init__(self, proc, duration_ms):
        self.proc = proc
        self.duration_ms = duration_ms

    def result(self):
        """[(CLOCK_MONOTONIC seconds, frame or None)], once the watch has ended."""
        try:
            out, _ = self.proc.popen.communicate(
                timeout=self.duration_ms / 1000.0 + COMMAND_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.stop()
            raise HarnessError("frame watch did not end")
        self.proc.stop()
        return parse_watch(out.decode())


def parse_watch(text):
    samples = []
    for line in text.splitlines():
        t, f = line.split()
        samples.append((int(t) / 1e9, None if f == "none" else int(f)))
    return samples


# --- the session ---------------------------------------------------------------------------

class Session:
    """A private X display + window manager (+ audio server) for one scenario.

    tools_dir: where tone_writer and frame_probe were built. sources: (name, description)
    pairs of pipe sources to create, the first being the default source; audio=False starts
    no audio server at all (clients then find none)."""

    def __init__(self, name, tools_dir, audio=True, sources=(("swingarm_tone_a", "Test Tone A"),),
                 screen=SCREEN):
        self.name = name
        self.tools_dir = tools_dir
        self.want_audio = audio
        self.initial_sources = list(sources)
        self.screen = screen
        self.tmp = None
        self.procs = []
        self.sources = []  # PipeSource, in load order
        self.pulse = None
        self.display = None
        self.keep = os.environ.get("SWINGARM_E2E_KEEP") == "1"

    # -- setup and teardown

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close(failed=exc_type is not None)
        return False

    def start(self):
        self.tmp = tempfile.mkdtemp(prefix=f"swingarm-e2e-{self.name}-")
        for sub in ("home", "runtime", "config", "cache", "logs", "pulse"):
            os.makedirs(os.path.join(self.tmp, sub), mode=0o700)
        self.home = os.path.join(self.tmp, "home")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        self.config_dir = os.path.join(self.tmp, "config")
        self.log_dir = os.path.join(self.tmp, "logs")
        self.pulse_dir = os.path.join(self.tmp, "pulse")
        self.pulse_socket = os.path.join(self.pulse_dir, "native")
        client_conf = os.path.join(self.pulse_dir, "client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.env = self._base_env()
        self.env.update({
            "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_CONFIG_HOME": self.config_dir, "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "PULSE_SERVER": f"unix:{self.pulse_socket}", "PULSE_CLIENTCONFIG": client_conf,
            "QT_QPA_PLATFORM": "xcb", "LC_ALL": "C.UTF-8",
            # No session bus: keeps clients from launching one that would outlive the test.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={os.path.join(self.tmp, 'no-bus')}",
        })
        self._start_x()
        self._start_window_manager()
        if self.want_audio:
            self.start_audio()

    @staticmethod
    def _base_env():
        keep = ("PATH", "LANG", "TERM", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                "LSAN_OPTIONS")
        return {k: v for k, v in os.environ.items() if k in keep}

    def close(self, failed=False):
        if failed and self.tmp:
            self.report_logs()
        for proc in reversed(self.procs):
            proc.stop()
        self.procs.clear()
        if self.tmp and not self.keep and not failed:
            shutil.rmtree(self.tmp, ignore_errors=True)
        elif self.tmp:
            print(f"[harness] kept {self.tmp}", file=sys.stderr)

    def report_logs(self):
        for proc in self.procs:
            tail = proc.log_tail()
            if tail.strip():
                print(f"--- {proc.name} (pid {proc.pid}) log tail ---\n{tail}", file=sys.stderr)

    def tool(self, name):
        path = os.path.join(self.tools_dir, name)
        if not os.access(path, os.X_OK):
            raise HarnessError(f"{path} not built")
        return path

    def spawn(self, name, argv, pipes=False, pass_fds=(), env=None):
        """Starts a process owned by this session (stopped at the end, by its PID)."""
        base = 1
        unique = name
        while os.path.exists(os.path.join(self.log_dir, f"{unique}.log")):
            base += 1
            unique = f"{name}-{base}"
        proc = Proc(unique, argv, env or self.env, self.log_dir, pipes=pipes, pass_fds=pass_fds)
        self.procs.append(proc)
        return proc

    def forget(self, proc):
        """Stops tracking a process that has ended (keeps the list short in long scenarios)."""
        if proc in self.procs and not proc.alive():
            self.procs.remove(proc)
            _LIVE.pop(proc.pid, None)

    # -- X and the window manager

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                            self.screen, "-nolisten", "tcp", "-noreset"],
                                   pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            text = b""
            deadline = time.monotonic() + DEFAULT_TIMEOUT_S
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    raise HarnessError(f"Xvfb did not report a display:\n{self.xvfb.log_tail()}")
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise HarnessError(f"Xvfb ended:\n{self.xvfb.log_tail()}")
                text += chunk
        finally:
            os.close(read_fd)
        self.display = ":" + text.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_window_manager(self):
        self.wm = self.spawn("openbox", ["openbox", "--sm-disable"])

        def wm_ready():
            out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env, check=False)
            return "window id" in out

        wait_until(wm_ready, DEFAULT_TIMEOUT_S, "openbox to manage the display")

    # -- the audio server

    def start_audio(self):
        """Starts the server and (again) every source that existed, in the same order."""
        if self.pulse is not None and self.pulse.alive():
            raise HarnessError("audio server already running")
        conf = os.path.join(self.pulse_dir, "server.pa")
        with open(conf, "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 "
                    f"socket={self.pulse_socket}\n"
                    "load-module module-null-sink\n")
        if os.path.exists(self.pulse_socket):
            os.unlink(self.pulse_socket)  # left by a killed server
        pulse_env = dict(self.env)
        pulse_env.update({"PULSE_RUNTIME_PATH": os.path.join(self.pulse_dir, "runtime"),
                          "PULSE_STATE_PATH": os.path.join(self.pulse_dir, "state")})
        self.pulse = self.spawn("pulseaudio", [
            "pulseaudio", "--system=false", "--exit-idle-time=-1", "--daemonize=no", "-n",
            "-F", conf, "--use-pid-file=no", "--realtime=no", "--high-priority=no",
            "--log-target=stderr", "--log-level=notice"], env=pulse_env)

        def server_ready():
            if not self.pulse.alive():
                raise HarnessError(f"pulseaudio ended:\n{self.pulse.log_tail()}")
            return run(["pactl", "info"], self.env, check=False, timeout=5) != ""

        wait_until(server_ready, DEFAULT_TIMEOUT_S, "the audio server", interval=0.05)
        if not self.sources:
            for name, description in self.initial_sources:
                self.sources.append(PipeSource(self, name, description))
        for source in self.sources:
            source.load()
        if self.sources:
            self.pactl("set-default-source", self.sources[0].name)

    def kill_audio(self, sig=signal.SIGKILL):
        """Ends the audio server abruptly (its clients lose the connection)."""
        if self.pulse is None:
            return
        self.pulse.signal(sig)
        self.pulse.wait(timeout=DEFAULT_TIMEOUT_S)
        self.forget(self.pulse)
        self.pulse = None
        for source in self.sources:
            source.module = None
            source._stop_drain()

    def add_source(self, name, description):
        """A further pipe source, loaded now (it gets the next source index)."""
        source = PipeSource(self, name, description)
        self.sources.append(source)
        source.load()
        return source

    def pactl(self, *args):
        return run(["pactl", *args], self.env)

    def server_sources(self):
        """(index, name) of every source the server lists, in index order."""
        out = self.pactl("list", "short", "sources")
        rows = [line.split("\t") for line in out.splitlines() if line.strip()]
        return sorted((int(r[0]), r[1]) for r in rows)

    def capture_streams(self):
        """{stream index: source index} of the record streams open on the server, but for the
        session's own drains. The server numbers streams afresh: a stream closed and opened
        again, even on the same source, comes back under a new index."""
        drains = {str(s.drain.pid) for s in self.sources if s.drain is not None}
        streams = json.loads(self.pactl("--format=json", "list", "source-outputs") or "[]")
        return {s["index"]: s["source"] for s in streams
                if s.get("properties", {}).get("application.process.id") not in drains}

    def wait_capture_stream(self, source, what, replacing=None, timeout=DEFAULT_TIMEOUT_S):
        """The index of the program's record stream once it is the only one besides the drains,
        records from the source named `source` and, when `replacing` is given, is not that
        stream (which then was closed and a new one opened)."""
        source_index = {name: index for index, name in self.server_sources()}[source]

        def found():
            streams = self.capture_streams()
            if len(streams) != 1:
                return None
            index, on = next(iter(streams.items()))
            return [index] if on == source_index and index != replacing else None
        return wait_until(found, timeout, what)[0]

    def check_capture_stream_kept(self, index, what, hold_s=REOPEN_WITHIN_S):
        """After hold_s, the program still records through stream `index` and no other: the
        stream was neither closed nor joined by a second one."""
        time.sleep(hold_s)
        streams = self.capture_streams()
        assert list(streams) == [index], \
            f"{what}: the capture streams are {streams}, not {index} as before"

    def source_descriptions(self):
        """{name: description} from the server."""
        out = self.pactl("list", "sources")
        result, name = {}, None
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Name:"):
                name = line.split(":", 1)[1].strip()
            elif line.startswith("Description:") and name:
                result[name] = line.split(":", 1)[1].strip()
        return result

    # -- windows, pictures, input

    def windows(self):
        return parse_windows(run([self.tool("frame_probe"), "windows"], self.env))

    def wait_window(self, predicate, what, timeout=DEFAULT_TIMEOUT_S):
        def find():
            for w in self.windows():
                if predicate(w):
                    return w
            return None
        return wait_until(find, timeout, what, interval=0.05)

    def window(self, wid):
        """The current state of one window, or None when it is gone."""
        return next((w for w in self.windows() if w.id == wid), None)

    def frame(self, wid, needle_area=False):
        """The needle frame the window shows, or None."""
        argv = [self.tool("frame_probe"), "frame", str(wid)]
        if needle_area:
            argv.append("--needle-area")
        out = run(argv, self.env).strip()
        return None if out == "none" else int(out)

    def watch_frames(self, wid, duration_ms, step_ms=2):
        """[(CLOCK_MONOTONIC seconds, frame or None)] sampled for duration_ms."""
        out = run([self.tool("frame_probe"), "watch", str(wid), str(duration_ms), str(step_ms)],
                  self.env, timeout=duration_ms / 1000.0 + COMMAND_TIMEOUT_S)
        return parse_watch(out)

    def start_watch(self, wid, duration_ms, step_ms=2, needle_area=False):
        """Starts sampling frames in the background; FrameWatch.result() gives the samples."""
        argv = [self.tool("frame_probe"), "watch", str(wid), str(duration_ms), str(step_ms)]
        if needle_area:
            argv.append("--needle-area")
        return FrameWatch(self.spawn("watch", argv, pipes=True), duration_ms)

    def wait_frame(self, wid, accept, what, timeout=DEFAULT_TIMEOUT_S, stable_for=0.0):
        """Waits until the shown frame satisfies accept(frame) (a set or a predicate), and has
        kept satisfying it for stable_for seconds; returns the last frame seen."""
        test = accept if callable(accept) else (lambda f: f in accept)
        state = {"since": None, "last": None}

        def check():
            f = self.frame(wid)
            state["last"] = f
            now = time.monotonic()
            if f is None or not test(f):
                state["since"] = None
                return False
            if state["since"] is None:
                state["since"] = now
            return now - state["since"] >= stable_for

        try:
            wait_until(check, timeout, what, interval=0.01)
        except AssertionError as e:
            raise AssertionError(f"{e} (last frame seen: {state['last']})") from None
        return state["last"]

    def screenshot(self, wid="root"):
        out = subprocess.run([self.tool("frame_probe"), "dump", str(wid), "-"], env=self.env,
                             capture_output=True, timeout=COMMAND_TIMEOUT_S)
        if out.returncode != 0:
            raise HarnessError(f"screenshot of {wid} failed: {out.stderr.decode().strip()}")
        return Image.from_ppm(out.stdout)

    def save_screenshot(self, wid, path):
        run([self.tool("frame_probe"), "dump", str(wid), path], self.env)

    def xdotool(self, *args):
        return run(["xdotool", *[str(a) for a in args]], self.env)

    def key(self, *keys):
        """Key presses through the XTEST extension: they reach the focused window or the popup
        that holds the keyboard grab."""
        for k in keys:
            self.xdotool("key", k)

    def move_mouse(self, x, y):
        self.xdotool("mousemove", x, y)

    def click(self, button, x=None, y=None):
        if x is not None:
            self.move_mouse(x, y)
        self.xdotool("click", button)

    def drag(self, x, y, dx, dy, button=1, steps=8, step_s=0.02):
        """Presses `button` at (x, y), moves by (dx, dy) in `steps` even steps step_s apart, and
        releases it there, as a hand would."""
        self.move_mouse(x, y)
        self.xdotool("mousedown", button)
        for i in range(1, steps + 1):
            self.move_mouse(x + dx * i // steps, y + dy * i // steps)
            time.sleep(step_s)
        self.xdotool("mouseup", button)

    def activate(self, wid):
        self.xdotool("windowactivate", "--sync", wid)

    def close_window(self, wid):
        """The window manager's close, as a click on the close button."""
        run([self.tool("frame_probe"), "close", str(wid)], self.env)

    def clipboard(self):
        return run(["xclip", "-o", "-selection", "clipboard"], self.env, check=False)

    def root_property(self, name):
        return run(["xprop", "-root", name], self.env, check=False).strip()

    def active_window(self):
        """The window the window manager reports as active, or 0."""
        out = self.root_property("_NET_ACTIVE_WINDOW")
        try:
            return int(out.split()[-1], 16)
        except (ValueError, IndexError):
            return 0
