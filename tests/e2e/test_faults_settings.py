#!/usr/bin/python3
"""Damaged settings: the Linux meter started over bad settings files and unusable places for
them, one case of the table per run. Each case starts the program, observes from outside which
settings it runs with (window position, title, needle at a known tone, _NET_WM_STATE_ABOVE),
closes it, and then checks the file: rewritten with the values in effect, or, where it cannot
be written, left exactly as it was.

usage: test_faults_settings.py --program PATH --tools DIR CASE
"""

import configparser
import os
import random
import stat
import sys
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import wait_until  # noqa: E402
from test_faults_common import UnprivilegedUser, run_scenario, wait_exit_or_kill  # noqa: E402
from test_linux_scenarios import (DEFAULT_SCALE, TONE_A, Meter, device_labels,  # noqa: E402
                                  title_for)

SETTING_NAMES = ("device", "xpos", "ypos", "topmost", "dbscale")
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
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.read_string(text)
    section = parser["General"] if parser.has_section("General") else parser.defaults()
    return {k: int(v.strip().strip('"')) for k, v in section.items() if k in SETTING_NAMES}


def stray_files(place):
    """Files the program left beside the settings file (a half-written copy, a lock)."""
    if not os.path.isdir(place.folder):
        return []
    return sorted(n for n in os.listdir(place.folder)
                  if n != os.path.basename(place.path))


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
        assert not stray_files(place), f"left beside the settings: {stray_files(place)}"

    return body


SCENARIOS = {c.name: (run_case(c), {}) for c in CASES}

if __name__ == "__main__":
    run_scenario(SCENARIOS, {"sources": (TONE_A,)})
