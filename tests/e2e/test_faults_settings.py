#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Damaged settings: the Linux meter started over bad settings files and unusable places for
them, one case of the table per run. Each case starts the program, observes from outside which
settings it runs with (window position, title, needle at a known tone, _NET_WM_STATE_ABOVE),
closes it, and then checks the file: rewritten with the values in effect, or, where it cannot
be written, left exactly as it was.

usage: test_faults_settings.py --program PATH --tools DIR CASE
"""

import configparser
import ctypes
import errno
import os
import random
import re
import select
import shutil
import signal
import stat
import struct
import sys
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_exit_or_kill, wait_until  # noqa: E402
from test_faults_common import UnprivilegedUser  # noqa: E402
from test_linux_scenarios import (DEFAULT_SCALE, TONE_A, Meter, device_labels,  # noqa: E402
                                  scale_item_position, title_for)

DEFAULTS = {"device": 0, "xpos": 0, "ypos": 0, "topmost": 0, "dbscale": DEFAULT_SCALE}
CLOSE_WITHIN_S = 10.0
HUGE_FILE_BYTES = 10 * 1024 * 1024
U32 = 2 ** 32


def loaded(**values):
    return dict(DEFAULTS, **values)


def ini(*lines):
    return ("\n".join(lines) + "\n").encode()


# --- where the file is, and what it looked like --------------------------------------------

@dataclass
class Place:
    """The settings file of one run: its path and, for cases run as another user, who must own
    what the case puts there."""
    path: str
    chown: object = None  # function(path) or None

    @property
    def folder(self):
        return os.path.dirname(self.path)

    @property
    def config_home(self):
        return os.path.dirname(self.folder)

    def write(self, data, mode=0o644):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.path, "wb") as f:
            f.write(data)
        os.chmod(self.path, mode)
        self.own(self.folder, self.path)

    def own(self, *paths):
        if self.chown:
            for p in paths:
                self.chown(p)


def snapshot(path):
    """What is at path: a comparable picture of a file (mode and bytes) or a directory (mode
    and the snapshots of its entries)."""
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISDIR(info.st_mode):
        return ("dir", stat.S_IMODE(info.st_mode),
                {name: snapshot(os.path.join(path, name)) for name in sorted(os.listdir(path))})
    with open(path, "rb") as f:
        return ("file", stat.S_IMODE(info.st_mode), info.st_uid, f.read())


def read_values(path):
    """The five numbers of a settings file the program wrote (other keys are allowed)."""
    return harness.read_settings_file(path, strict=False)


def stray_files(place, before=()):
    """Files beside the settings file (a half-written copy, a lock), leaving out `before`."""
    if not os.path.isdir(place.folder):
        return []
    return sorted(n for n in os.listdir(place.folder)
                  if n != os.path.basename(place.path) and n not in before)


# --- the cases -------------------------------------------------------------------------------

def junk_bytes(count, seed):
    """Deterministic binary junk, with every byte value, line breaks and '=' in it."""
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(count))


def put_directory(path):
    """A directory with something in it where the settings file belongs."""
    os.makedirs(path)
    with open(os.path.join(path, "notes.txt"), "w") as f:
        f.write("not the meter's\n")


@dataclass
class Case:
    name: str
    prepare: object          # function(Place): puts the damage in place
    loaded: dict             # the settings the program must run with
    rewritten: bool          # True: the file then holds `loaded`; False: left exactly as it was
    as_user: bool = False    # permissions matter: run as an unprivileged user


CASES = [
    Case("empty_file", lambda p: p.write(b""), loaded(), rewritten=True),
    Case("binary_junk", lambda p: p.write(junk_bytes(4096, seed=1)), loaded(), rewritten=True),
    Case("numbers_beyond_32_bits",
         lambda p: p.write(ini("[General]", f"device={U32}", f"xpos={U32 + 200}", "ypos=120",
                               "topmost=99999999999999999999999", f"dbscale={U32 + 20}",
                               f"junk={-U32}")),
         loaded(ypos=120), rewritten=True),
    Case("negative_unsigned_fields",
         # -1 is 32 bits of ones: a device beyond the list (device 0 opens, the number stays),
         # topmost on, and a dbscale above 30 (the default).
         lambda p: p.write(ini("[General]", "device=-1", "xpos=200", "ypos=150", "topmost=-1",
                               "dbscale=-1")),
         loaded(device=U32 - 1, xpos=200, ypos=150, topmost=U32 - 1), rewritten=True),
    Case("words_for_numbers",
         lambda p: p.write(ini("[General]", "device=two", "xpos=0x40", "ypos=1e2",
                               "topmost=yes", "dbscale=20", "extra=1,2,3")),
         loaded(dbscale=20), rewritten=True),
    Case("duplicated_keys",
         # The later of two equal keys counts, as in any INI reader; a repeated section merges.
         lambda p: p.write(ini("[General]", "xpos=100", "dbscale=25", "xpos=300", "[General]",
                               "ypos=140", "dbscale=20", "topmost=1", "topmost=0")),
         loaded(xpos=300, ypos=140, dbscale=20), rewritten=True),
    Case("ten_megabyte_file",
         # A 10 MB number is no 32-bit value; the values around it are still read.
         lambda p: p.write(ini("[General]", "ypos=130", "xpos=" + "9" * HUGE_FILE_BYTES,
                               "topmost=1", "dbscale=20")),
         loaded(ypos=130, topmost=1, dbscale=20), rewritten=True),
    Case("lock_left_by_a_killed_save",
         # Killed right after making its lock file, a save leaves it empty.
         lambda p: (p.write(ini("[General]", "xpos=90", "ypos=70", "dbscale=20")),
                    open(p.path + ".lock", "wb").close()),
         loaded(xpos=90, ypos=70, dbscale=20), rewritten=True),
    Case("file_without_read_permission",
         lambda p: p.write(ini("[General]", "device=1", "xpos=220", "ypos=160", "topmost=1",
                               "dbscale=20"), mode=0o200),
         loaded(), rewritten=False, as_user=True),
    Case("directory_instead_of_file", lambda p: put_directory(p.path), loaded(), rewritten=False),
    Case("read_only_config_folder",
         lambda p: (p.write(ini("[General]", "device=0", "xpos=180", "ypos=110", "topmost=1",
                                "dbscale=20")), os.chmod(p.folder, 0o555)),
         loaded(xpos=180, ypos=110, topmost=1, dbscale=20), rewritten=False, as_user=True),
    Case("read_only_config_home_first_run",
         lambda p: (os.makedirs(p.config_home, exist_ok=True), p.own(p.config_home),
                    os.chmod(p.config_home, 0o555)),
         loaded(), rewritten=False, as_user=True),
]


# --- one run ---------------------------------------------------------------------------------

def tone_for_scale(k):
    """A tone reading -3 VU at calibration k: clearly off that frame at any other step."""
    return -(k + 3.0)


def check_running_settings(session, meter, expected):
    """The settings the running meter shows, against `expected`."""
    labels = device_labels(session)
    win = meter.main_window()
    shown = expected["device"] if expected["device"] < len(labels) else 0
    wait_until(lambda: meter.main_window().title == title_for(labels[shown]), 5.0,
               f"the title to name {labels[shown]!r}")
    position = (win.frame_x, win.frame_y)
    assert position == (expected["xpos"], expected["ypos"]), f"window at {position}"
    topmost = expected["topmost"] != 0
    wait_until(lambda: ("above" in meter.main_window().states) == topmost, 5.0,
               f"_NET_WM_STATE_ABOVE {'set' if topmost else 'clear'}")
    k = expected["dbscale"]
    session.sources[0].sine(tone_for_scale(k))
    meter.wait_frame(harness.expected_sine_frames(tone_for_scale(k), k),
                     f"the needle to read -3 VU at dbscale {k}")


def run_case(case):
    def body(session, program):
        if case.as_user:
            user = UnprivilegedUser(session, program)
            place = Place(user.settings_path(), chown=user.chown)
        else:
            user = None
            place = Place(os.path.join(session.config_dir, "Quillon", "Swingarm3.conf"))
        case.prepare(place)
        before = snapshot(place.path)
        already_there = stray_files(place)
        meter = user.start_meter() if user else Meter(session, program)
        check_running_settings(session, meter, case.loaded)
        if user:  # setpriv has become the program by the time its window shows
            assert os.stat(f"/proc/{meter.proc.pid}").st_uid == user.uid, "not run as the user"
        session.close_window(meter.main_window().id)
        rc = wait_exit_or_kill(meter.proc, CLOSE_WITHIN_S)
        assert rc == 0, f"the meter ended with {rc} (None: it hung while closing)"

        if case.rewritten:
            assert os.path.isfile(place.path), "no settings file after closing"
            assert read_values(place.path) == case.loaded, read_values(place.path)
        else:
            assert snapshot(place.path) == before, "the settings were changed"
        left = stray_files(place, already_there)
        assert not left, f"left beside the settings: {left}"

    return body


# --- killed while saving ---------------------------------------------------------------------

KILL_ROUNDS = 24
SAVE_SPAN_S = 0.003        # longer than a whole save here: kills are spread over it
FIRST_EVENT_TIMEOUT_S = 5.0
_IN_NONBLOCK_CLOEXEC = os.O_NONBLOCK | os.O_CLOEXEC
_IN_EVERYTHING = 0x00000FFF  # every inotify event on files in the folder
_INOTIFY_HEADER = struct.Struct("iIII")


class FolderWatch:
    """inotify on one folder: tells the moment anything in it is opened, created or changed."""

    def __init__(self, folder):
        self._libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self._libc.inotify_init1(_IN_NONBLOCK_CLOEXEC)
        if self.fd < 0:
            raise harness.HarnessError(f"inotify_init1: errno {ctypes.get_errno()}")
        if self._libc.inotify_add_watch(self.fd, folder.encode(), _IN_EVERYTHING) < 0:
            os.close(self.fd)
            raise harness.HarnessError(f"inotify_add_watch {folder}: errno {ctypes.get_errno()}")

    def wait_event(self, timeout):
        """Blocks until the first event; returns the names it concerns (empty on timeout)."""
        if not select.select([self.fd], [], [], timeout)[0]:
            return []
        data, names, pos = os.read(self.fd, 65536), [], 0
        while pos < len(data):
            _, _, _, length = _INOTIFY_HEADER.unpack_from(data, pos)
            start = pos + _INOTIFY_HEADER.size
            names.append(data[start:start + length].rstrip(b"\0").decode(errors="replace"))
            pos = start + length
        return names

    def close(self):
        os.close(self.fd)


def classify_after_kill(path, before, expected):
    """'kept' (as it was before, or still absent), 'saved' (a whole new file with the values),
    or a description of the damage."""
    now = snapshot(path)
    if now == before:
        return "kept"
    if now is None:
        return "the settings file vanished"
    if now[0] != "file" or not now[3]:
        return f"an empty or broken settings file: {now!r}"
    try:
        values = read_values(path)
    except (configparser.Error, ValueError) as e:
        return f"an unreadable settings file ({e}): {now[3][:200]!r}"
    return "saved" if values == expected else f"a partial settings file: {values}"


# The calls that can put a whole new file at a name in one step.
PLACING_CALLS = ("rename", "renameat", "renameat2", "link", "linkat")
_STRACE_CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+= (-?\d+)")
_QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
ATTACH_TIMEOUT_S = 10.0


def trace_running(session, meter, log, *strace_options):
    """Attaches strace to every thread of the running meter (from then on only: its start-up
    runs at full speed) and waits until it is attached."""
    if shutil.which("strace") is None:
        raise harness.HarnessError("strace is needed to stop the program inside its save")
    tracer = session.spawn("strace", ["strace", "-f", "-o", log, *strace_options,
                                      "-p", str(meter.proc.pid)])
    wait_until(lambda: "attached" in tracer.log_tail(), ATTACH_TIMEOUT_S, "strace to attach")
    return tracer


def placements_onto(log, path):
    """From a strace log: (thread, call, n) for each call that put a file at `path`, n counting
    that call in that thread from 1 (as strace counts for `inject=...:when=n`)."""
    counts, found = {}, []
    with open(log) as f:
        for line in f:
            m = _STRACE_CALL.match(line)
            if not m or m.group(2) not in PLACING_CALLS:
                continue
            key = (m.group(1), m.group(2))
            counts[key] = counts.get(key, 0) + 1
            names = _QUOTED.findall(m.group(3))
            if names and names[-1] == path and m.group(4) == "0":
                found.append((m.group(1), m.group(2), counts[key]))
    return found


def save_placing_point(session, program, place, with_file, previous):
    """Runs the meter once, traced while it closes, to learn which call puts the new settings
    file in place. Fails unless the save puts a whole file there in one call (a save writing
    the file in place would make none)."""
    prepare_round(place, with_file, previous)
    log = os.path.join(session.log_dir, "strace-calls.out")
    meter = Meter(session, program)
    wid = meter.main_window().id
    tracer = trace_running(session, meter, log, "-e", f"trace={','.join(PLACING_CALLS)}")
    session.close_window(wid)
    assert wait_exit_or_kill(meter.proc, CLOSE_WITHIN_S) == 0, "the traced meter did not close"
    tracer.wait(harness.DEFAULT_TIMEOUT_S)
    assert os.path.isfile(place.path), "the traced run did not save"
    found = placements_onto(log, place.path)
    assert len(found) == 1, f"the save should put its new file in place with one call, " \
        f"not {found}: it writes in place"
    return found[0][1:]


def close_killed_at(session, program, call, n):
    """Starts the meter and closes it so that it is killed as it makes call n of `call` after
    the close request (the one that puts its new settings in place): the new file is then
    complete, but not yet in place. Returns the exit code."""
    meter = Meter(session, program)
    wid = meter.main_window().id
    log = os.path.join(session.log_dir, "strace-kill.out")
    tracer = trace_running(session, meter, log, "-e", f"trace={call}",
                           "-e", f"inject={call}:signal=KILL:when={n}")
    session.close_window(wid)
    rc = wait_exit_or_kill(meter.proc, CLOSE_WITHIN_S)
    tracer.wait(harness.DEFAULT_TIMEOUT_S)
    return rc


def prepare_round(place, with_file, previous):
    os.makedirs(place.folder, exist_ok=True)
    if with_file:
        place.write(previous)
    elif os.path.exists(place.path):
        os.unlink(place.path)
    return snapshot(place.path)


def scenario_killed_while_saving(session, program):
    """SIGKILL during the save that follows a close request, with and without a previous file:
    first exactly when the new file is complete but not yet renamed into place, then at points
    spread over the save, many times. The file is always the previous one or a whole new one,
    never empty or cut short; afterwards an ordinary run saves again."""
    place = Place(os.path.join(session.config_dir, "Quillon", "Swingarm3.conf"))
    stored = {"device": 0, "xpos": 60, "ypos": 50, "topmost": 0, "dbscale": 20}
    # The user's own layout, which no rewrite produces: "kept" and "saved" tell apart.
    previous = ini("; kept by hand", "[General]", "dbscale=20", "ypos=50", "xpos=60", "device=0",
                   "topmost=0")

    for with_file in (True, False):
        call, n = save_placing_point(session, program, place, with_file, previous)
        before = prepare_round(place, with_file, previous)
        rc = close_killed_at(session, program, call, n)
        assert rc is not None and rc != 0, f"the meter was not killed at {call} call {n}"
        assert snapshot(place.path) == before, \
            f"killed just before its new file was in place, the save changed the old one: " \
            f"{snapshot(place.path)!r}"

    outcomes = []
    for round_no in range(KILL_ROUNDS):
        with_file = round_no % 2 == 0
        before = prepare_round(place, with_file, previous)
        meter = Meter(session, program)
        wid = meter.main_window().id
        watch = FolderWatch(place.folder)
        try:
            session.close_window(wid)
            if not watch.wait_event(FIRST_EVENT_TIMEOUT_S):
                raise AssertionError(f"round {round_no}: closing did not touch the settings")
            # Most kills early in the save, where it is most fragile.
            time.sleep(SAVE_SPAN_S * ((round_no // 2) / (KILL_ROUNDS // 2)) ** 2)
            meter.proc.signal(signal.SIGKILL)
            meter.proc.wait(harness.DEFAULT_TIMEOUT_S)
        finally:
            watch.close()
        session.forget(meter.proc)
        outcome = classify_after_kill(place.path, before, stored if with_file else DEFAULTS)
        assert outcome in ("kept", "saved"), f"round {round_no}: {outcome}"
        outcomes.append(outcome)
    print(f"after {KILL_ROUNDS} kills: {outcomes.count('kept')} kept the previous state, "
          f"{outcomes.count('saved')} had saved; left over: {stray_files(place)}")

    # Whatever a kill left behind does not keep the next run from saving, promptly.
    place.write(previous)
    meter = Meter(session, program)
    devices = len(device_labels(session))
    meter.choose(*["Down"] * scale_item_position(devices), "Right", *["Down"] * 25, "Return")
    session.close_window(meter.main_window().id)
    assert wait_exit_or_kill(meter.proc, CLOSE_WITHIN_S) == 0, "the next run did not close"
    assert read_values(place.path) == dict(stored, dbscale=25), read_values(place.path)


# --- a file system that is full ----------------------------------------------------------

SMALL_FS_BYTES = 64 * 1024
SMALL_FS_INODES = 16
FILL_CHUNKS = (65536, 4096, 512, 64, 8, 1)
CHOSEN_SCALE = 25  # chosen in the run whose save cannot be written
DISK_FULL_REASONS = ("No space left on device",)


class SmallFileSystem:
    """A small tmpfs mounted at `path` for one scenario (as root only; unmounted by close)."""

    def __init__(self, session, path, options):
        if os.geteuid() != 0:
            raise harness.ScenarioSkipped("mounting a small tmpfs needs root")
        os.makedirs(path, exist_ok=True)
        out = harness.run(["mount", "-t", "tmpfs", "-o", options, "swingarm-test", path],
                          session.env, check=False)
        if not os.path.ismount(path):
            raise harness.ScenarioSkipped(f"cannot mount a tmpfs at {path}: {out.strip()}")
        self.session = session
        self.path = path

    def fill_bytes(self):
        """Writes a filler file until not one more byte fits."""
        with open(os.path.join(self.path, "filler"), "wb", buffering=0) as f:
            for chunk in FILL_CHUNKS:
                try:
                    while True:
                        f.write(b"\0" * chunk)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
        self.check_full()

    def fill_inodes(self):
        """Makes empty files until not one more fits."""
        for i in range(SMALL_FS_INODES * 2):
            try:
                open(os.path.join(self.path, f"inode-{i}"), "wb").close()
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
        self.check_full()

    def check_full(self):
        probe = os.path.join(self.path, "probe")
        try:
            with open(probe, "wb", buffering=0) as f:
                f.write(b"x")
        except OSError as e:
            if e.errno != errno.ENOSPC:
                raise
        else:
            raise harness.HarnessError(f"{self.path} still takes a byte")
        finally:
            if os.path.exists(probe):
                os.unlink(probe)

    def close(self):
        harness.run(["umount", self.path], self.session.env)


def program_lines(proc):
    """The program's own lines on stderr (Qt's and libraries' are not counted)."""
    with open(proc.log_path, errors="replace") as f:
        return [line.rstrip("\n") for line in f if line.startswith("swingarm:")]


def run_against_full_disk(session, program, place, stored, previous):
    """One run over a settings file that cannot be rewritten: the meter runs with `stored`, a
    scale is chosen, and closing exits 0, leaves the file byte for byte and says once on stderr
    which file and why."""
    before = snapshot(place.path)
    meter = Meter(session, program)
    check_running_settings(session, meter, stored)
    devices = len(device_labels(session))
    meter.choose(*["Down"] * scale_item_position(devices), "Right",
                 *["Down"] * CHOSEN_SCALE, "Return")
    session.sources[0].sine(tone_for_scale(CHOSEN_SCALE))
    meter.wait_frame(harness.expected_sine_frames(tone_for_scale(CHOSEN_SCALE), CHOSEN_SCALE),
                     f"the needle to read -3 VU at the chosen dbscale {CHOSEN_SCALE}")
    session.close_window(meter.main_window().id)
    rc = wait_exit_or_kill(meter.proc, CLOSE_WITHIN_S)
    assert rc == 0, f"the meter ended with {rc} (None: it hung while closing)"
    assert snapshot(place.path) == before, \
        f"the settings file changed: {snapshot(place.path)!r}, was {previous!r}"
    lines = program_lines(meter.proc)
    wanted = [f"swingarm: cannot write the settings file {place.path}: {reason}"
              for reason in DISK_FULL_REASONS]
    assert len(lines) == 1 and lines[0] in wanted, f"stderr said {lines}, not one of {wanted}"
    session.forget(meter.proc)


def full_disk_scenario(fill, through_link):
    """The settings file on a small tmpfs filled to the last byte (or to the last inode), or
    the settings file a symbolic link to a file there: two runs that each choose another scale
    and close; the file keeps every byte, each run says why it could not save, and the second
    run starts with the settings of the file."""
    def body(session, program):
        place = Place(os.path.join(session.config_dir, "Quillon", "Swingarm3.conf"))
        disk_path = os.path.join(session.tmp, "small-disk") if through_link else place.folder
        disk = SmallFileSystem(session, disk_path,
                               f"size={SMALL_FS_BYTES},nr_inodes={SMALL_FS_INODES},mode=0755")
        try:
            stored = {"device": 0, "xpos": 90, "ypos": 70, "topmost": 1, "dbscale": 20}
            previous = ini("; the user's own", "[General]", "dbscale=20", "topmost=1",
                           "ypos=70", "xpos=90", "device=0")
            if through_link:
                target = os.path.join(disk.path, "real.conf")
                with open(target, "wb") as f:
                    f.write(previous)
                os.makedirs(place.folder, exist_ok=True)
                os.symlink(target, place.path)
            else:
                place.write(previous)
            fill(disk)
            for _ in range(2):
                run_against_full_disk(session, program, place, stored, previous)
                assert os.path.islink(place.path) == through_link, "the link was replaced"
                with open(place.path, "rb") as f:
                    assert f.read() == previous, "the settings file changed"
                assert not stray_files(Place(os.path.join(disk.path, "real.conf"))
                                       if through_link else place, ["filler", "real.conf"] +
                                       [f"inode-{i}" for i in range(SMALL_FS_INODES * 2)]), \
                    f"left beside the settings: {os.listdir(disk.path)}"
        finally:
            disk.close()
    return body


SCENARIOS = {c.name: (run_case(c), {}) for c in CASES}
SCENARIOS["full_disk"] = (full_disk_scenario(SmallFileSystem.fill_bytes, False), {})
SCENARIOS["full_disk_through_link"] = (full_disk_scenario(SmallFileSystem.fill_bytes, True), {})
SCENARIOS["no_inodes_left"] = (full_disk_scenario(SmallFileSystem.fill_inodes, False), {})
SCENARIOS["killed_while_saving"] = (scenario_killed_while_saving, {})

if __name__ == "__main__":
    harness.run_scenario(SCENARIOS, {"sources": (TONE_A,)}, name_prefix="faults-")
