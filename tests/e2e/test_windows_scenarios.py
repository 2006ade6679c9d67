#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end scenarios of the Windows meter: swingarm.exe under Wine (wine64) on a private X
display with a private audio server (PulseAudio, or pipewire-pulse on a PipeWire graph: Wine's
DirectSound reaches either through its PulseAudio driver) whose pipe sources carry exact
tones. Everything is checked from outside: the needle frame on screen, window properties, menu
pictures, the registry (wine reg), and the Win32 view of the windows (windows_probe.exe in the
same prefix).

All scenarios of one run share one Wine prefix, made once by `setup` and whose wineserver
`cleanup` ends; each scenario ends the wineserver it used, so the next starts afresh on its own
display.

usage: test_windows_scenarios.py --exe PATH --probe PATH --tools DIR --prefix DIR
           [--server pulseaudio|pipewire] SCENARIO
       test_windows_scenarios.py --prefix DIR setup|cleanup
       test_windows_scenarios.py --prefix DIR unit EXE [gtest arguments]
"""

import argparse
import contextlib
import fcntl
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import title_for, HarnessError, wait_stable, wait_until  # noqa: E402
from test_faults_common import thread_names  # noqa: E402

DEFAULT_SCALE = 14
PROGRAM_NAME = "Swingarm"
WINDOW_CLASS = "SwingarmClass"
WINDOW_STYLE = 0x80CA0000
WS_VISIBLE = 0x10000000
WS_EX_TOPMOST = 0x00000008
CS_OWNDC = 0x0020
DEFAULT_DEVICE_LABEL = "Primary Sound Driver"  # Wine's entry without identifier
WARNING_TEXT = "Unable to acquire DirectSound capture device."
ABOUT_CAPTION = "About Swingarm"
SETTINGS_KEY = r"HKCU\Software\Quillon\Swingarm3"
TONE_A = ("swingarm_tone_a", "Test Tone A")
TONE_B = ("swingarm_tone_b", "Test Tone B")
# A name that Win32 menus would read as "Rock _Roll &Mic" (a mnemonic on the space) if given
# as it stands.
AMPERSAND_SOURCE = ("swingarm_rock", "Rock & Roll &&Mic")
LABEL_AT = (600, 400)  # where windows_probe shows a reference label
STARTUP_TIMEOUT_S = 20.0
WINE_TIMEOUT_S = 30.0    # any one wine command
REG_ADD_TRIES = 3
WINEBOOT_TIMEOUT_S = 180.0
# Wine's own window decoration is used (no window manager frame) where a move must go through
# the system's move loop, which is what reports the new position to the program.
UNMANAGED_KEY = r"HKCU\Software\Wine\AppDefaults\swingarm.exe\X11 Driver"


def find_program(*candidates):
    for c in candidates:
        path = c if os.path.isabs(c) else shutil.which(c)
        if path and os.access(path, os.X_OK):
            return path
    raise HarnessError(f"none of {candidates} is installed")


WINE64 = find_program("/usr/lib/wine/wine64", "wine64")
WINESERVER = find_program("/usr/lib/wine/wineserver", "wineserver64", "wineserver")


# --- the Wine prefix -------------------------------------------------------------------------

class WinePrefix:
    """One Wine prefix; its wineserver's socket lives under a directory derived from the
    prefix, so it is private to it."""

    def __init__(self, path):
        self.path = os.path.abspath(path)

    @contextlib.contextmanager
    def exclusive(self):
        """Holds the prefix for one command of this script: CTest's resource lock keeps the
        tests of one run apart, this keeps apart runs made side by side in one build folder,
        where one run's setup or cleanup would otherwise remove the prefix or end the
        wineserver under the other's scenario. The lock file lives beside the prefix, which
        the setup makes anew."""
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            yield

    def env(self, base):
        e = dict(base)
        # SWINGARM_E2E_WINEDEBUG: Wine's debug channels for a look inside (their lines go to
        # each process's log), e.g. "warn+dsound,warn+pulse". By default only the errors of
        # Wine's memory manager, which say why a process could not be set up (WINE_START_FAILURE).
        e.update({"WINEPREFIX": self.path, "WINEARCH": "win64",
                  "WINEDEBUG": os.environ.get("SWINGARM_E2E_WINEDEBUG", "-all,err+virtual"),
                  # No Mono or Gecko installers: the meter needs neither.
                  "WINEDLLOVERRIDES": "mscoree,mshtml="})
        return e

    def plain_env(self):
        """For commands outside a session: no display, no audio server."""
        home = self.path + "-home"
        os.makedirs(home, exist_ok=True)
        return self.env({"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                         "LC_ALL": "C.UTF-8"})

    def wine(self, args, env, timeout=WINE_TIMEOUT_S, check=True):
        return harness.run([WINE64, *args], env, timeout=timeout, check=check)

    def create(self):
        """A fresh prefix: wineboot -i, then waits for its wineserver to finish."""
        if os.path.exists(self.path):
            self.kill_server(self.plain_env())
            shutil.rmtree(self.path)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        env = self.plain_env()
        self.wine(["wineboot", "-i"], env, timeout=WINEBOOT_TIMEOUT_S)
        # A crash shows no dialog that would wait for a user.
        self.wine(["reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog",
                   "/t", "REG_DWORD", "/d", "0", "/f"], env)
        harness.run([WINESERVER, "-w"], env, timeout=WINE_TIMEOUT_S)

    def kill_server(self, env):
        """wineserver -k ends every process of the prefix; then waits for the server."""
        if not os.path.isdir(self.path):
            return
        harness.run([WINESERVER, "-k"], env, timeout=WINE_TIMEOUT_S, check=False)
        harness.run([WINESERVER, "-w"], env, timeout=WINE_TIMEOUT_S, check=False)

    # -- the registry, from outside

    def reg_delete(self, key, env):
        self.wine(["reg", "delete", key, "/f"], env, check=False)

    def reg_add(self, key, name, reg_type, data, env):
        """Sets one value. `wine reg add` has been seen to exit 1 without a word, once in many
        runs, on a value it sets at other times; setting a value again is harmless, so a
        failure is tried again before it counts."""
        argv = ["reg", "add", key, "/v", name, "/t", reg_type, "/d", str(data), "/f"]
        for _ in range(REG_ADD_TRIES - 1):
            try:
                return self.wine(argv, env)
            except HarnessError:
                time.sleep(0.2)
        return self.wine(argv, env)

    def reg_query(self, key, env):
        """{name: (type, value)}: REG_DWORD as an int, other types as their text; {} when the
        key does not exist."""
        out = self.wine(["reg", "query", key], env, check=False)
        values = {}
        for line in out.splitlines():
            m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s*(.*)$", line)
            if not m:
                continue
            name, reg_type, data = m.group(1), m.group(2), m.group(3).strip()
            values[name] = (reg_type, int(data, 16) if reg_type == "REG_DWORD" else data)
        return values


# --- a session with Wine ---------------------------------------------------------------------

class WineSession(harness.Session):
    """A harness session whose programs run in the shared prefix. The window manager leaves
    Alt+Space to the program, so that it opens the program's own window menu. The session's
    wineserver stays up from start to end, with the prefix's own services started once by a
    wineboot, so that `wine reg` and the probe answer at once instead of starting them (and
    leaving them holding the command's stderr: the harness reads output from files, so that
    does not hold the command up)."""

    def __init__(self, name, tools_dir, prefix, **options):
        super().__init__(name, tools_dir, **options)
        self.prefix = prefix
        self.wine_env = None
        self.meters = []  # every WinMeter started in the session

    def start(self):
        super().start()
        self.wine_env = self.prefix.env(self.env)
        self.warm_up()

    def warm_up(self):
        """Starts the session's wineserver and the prefix's services (again, after a
        wineserver -k)."""
        server = self.spawn("wineserver", [WINESERVER, "--foreground", "--persistent"],
                            env=self.wine_env)

        def listening():
            if not server.alive():
                raise harness.HarnessError(f"wineserver ended: {server.log_tail()}")
            try:  # the server works in its own directory, where it makes its socket
                return os.path.exists(os.path.join(os.readlink(f"/proc/{server.pid}/cwd"),
                                                   "socket"))
            except OSError:
                return False

        wait_until(listening, harness.DEFAULT_TIMEOUT_S, "the wineserver to listen")
        boot = self.spawn("wineboot", [WINE64, "wineboot"], env=self.wine_env)
        if boot.wait(WINE_TIMEOUT_S) != 0:
            raise harness.HarnessError(f"wineboot failed: {boot.log_tail()}")
        # A server of the prefix that was still ending (or another run's) had the socket: this
        # one gave up, and the wineboot booted that one instead of the session's.
        if not server.alive():
            raise harness.HarnessError(f"the session's wineserver ended: {server.log_tail()}")

    def _start_window_manager(self):
        rc = os.path.join(self.tmp, "openbox-rc.xml")
        try:
            with open("/etc/xdg/openbox/rc.xml") as f:
                text = f.read()
        except OSError:
            text = ('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc">'
                    "<keyboard></keyboard></openbox_config>")
        text = re.sub(r'<keybind key="A-space">.*?</keybind>', "", text, flags=re.S)
        with open(rc, "w") as f:
            f.write(text)
        self.wm = self.spawn("openbox", ["openbox", "--sm-disable", "--config-file", rc])

        def wm_ready():
            out = harness.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env,
                              check=False)
            return "window id" in out

        wait_until(wm_ready, harness.DEFAULT_TIMEOUT_S, "openbox to manage the display")

    def end_programs(self):
        if self.wine_env is not None:
            self.prefix.kill_server(self.wine_env)

    # -- the registry

    def settings(self):
        """The stored settings: {name: (type, value)}."""
        return self.prefix.reg_query(SETTINGS_KEY, self.wine_env)

    def stored_numbers(self):
        return {k: v for k, (t, v) in self.settings().items() if t == "REG_DWORD"}

    def preset(self, values):
        """Replaces the settings key with `values`: {name: (type, data)} as `wine reg add` takes
        them."""
        self.prefix.reg_delete(SETTINGS_KEY, self.wine_env)
        for name, (reg_type, data) in values.items():
            self.prefix.reg_add(SETTINGS_KEY, name, reg_type, data, self.wine_env)

    def set_unmanaged(self, on):
        if on:
            self.prefix.reg_add(UNMANAGED_KEY, "Managed", "REG_SZ", "N", self.wine_env)
        else:
            self.prefix.reg_delete(UNMANAGED_KEY, self.wine_env)


# The name Wine's DirectSound capture thread has on Linux (its description, cut to 15 bytes).
WINE_CAPTURE_THREAD = "wine_dsound_cap"
# What Wine's loader says when the process cannot be set up at all.
WINE_START_FAILURE = "failed to map the shared user data"


class WineFault(AssertionError):
    """A check failed while Wine had lost a meter's capture thread (WinMeter.lost_capture_thread)
    or could not start the meter at all (WinMeter.failed_to_start): faults of Wine, not of the
    program."""


class Win32Window:
    """One top-level window as windows_probe reports it."""

    def __init__(self, fields):
        (hwnd, self.cls, visible, iconic, style, exstyle, class_style, left, top, right, bottom,
         cw, ch) = fields[:13]
        self.hwnd = hwnd
        self.title = "\t".join(fields[13:])
        self.visible = visible == "1"
        self.iconic = iconic == "1"
        self.style = int(style, 16)
        self.exstyle = int(exstyle, 16)
        self.class_style = int(class_style, 16)
        self.rect = (int(left), int(top), int(right), int(bottom))
        self.client = (int(cw), int(ch))

    def __repr__(self):
        return f"<{self.cls} {self.title!r} {self.rect} client {self.client}>"


class WinMeter(harness.MeterProcess):
    """One running swingarm.exe in a session."""

    STARTUP_TIMEOUT_S = STARTUP_TIMEOUT_S
    FRAME_TIMEOUT_S = 8.0

    def __init__(self, session, exe, probe, name="swingarm"):
        super().__init__(session, session.spawn(name, [WINE64, exe], env=session.wine_env))
        self.exe = exe
        self.probe = probe
        session.meters.append(self)

    def failed_to_start(self):
        """Whether Wine could not start this copy at all: its loader found the address of the
        shared user data taken (a rare clash with the address space layout of the moment)."""
        try:
            with open(self.proc.log_path, errors="replace") as f:
                return WINE_START_FAILURE in f.read()
        except OSError:
            return False

    def lost_capture_thread(self):
        """Whether Wine's DirectSound lost this copy's capture: its record stream is open on
        the audio server, but the thread that fills the capture buffer from it has ended.

        Wine 8 starts that thread inside CreateCaptureBuffer before the buffer takes its first
        reference, and the thread ends at once when it finds none; so when the creating thread
        is held up for a moment after starting it (a loaded machine), the buffer starts, reports
        success and never moves. The program cannot tell this from a silent device."""
        if not self.proc.alive() or not self.session.audio.running():
            return False
        pid = str(self.proc.pid)
        try:
            streams = self.session.record_streams()
        except HarnessError:  # the server does not answer: nothing to tell
            return False
        if not any(s.get("properties", {}).get("application.process.id") == pid
                   for s in streams):
            return False
        try:
            return WINE_CAPTURE_THREAD not in thread_names(self.proc.pid)
        except FileNotFoundError:  # ended meanwhile
            return False

    def stored_settings(self):
        """The registry values as {name: number}; every one must be a REG_DWORD."""
        stored = self.session.settings()
        assert all(t == "REG_DWORD" for t, _ in stored.values()), stored
        return {name: value for name, (_, value) in stored.items()}

    # -- X side

    def dialog(self, title, timeout=STARTUP_TIMEOUT_S):
        return self.session.wait_window(
            lambda w: w.pid == self.proc.pid and w.viewable and not w.override_redirect
            and w.title == title, f"a message box titled {title!r}", timeout)

    def is_popup(self, w):
        return super().is_popup(w) and w.width > 1  # Wine keeps 1-pixel helper windows

    def open_window_menu(self):
        """The window menu from the keyboard (Alt+Space); its first item is selected."""
        w = self.main_window()
        self.session.activate(w.id)
        self.session.key("alt+space")
        return self.wait_popups(1)[0]

    def choose_in_window_menu(self, *keys):
        self.open_window_menu()
        self.session.key(*keys)
        self.wait_no_popups()

    def device_count(self):
        """The number of device items the context menu lists (read from its picture)."""
        rows = self.read_menu(self.open_menu())
        self.session.key("Escape")
        self.wait_no_popups()
        return devices_in_layout(harness.menu_layout(rows))

    def open_scale_submenu(self, device_count=None):
        """Opens the Scale submenu from the keyboard and returns its rows: in the context menu
        "Scale" is the item above the last; in the window menu (device_count given) it follows
        the selected first item and the devices."""
        if device_count is None:
            self.open_menu()
            self.session.key("Up", "Up", "Right")
        else:
            self.open_window_menu()
            self.session.key(*["Down"] * (device_count + 1), "Right")
        popups = self.wait_popups(2)
        submenu = max(popups, key=lambda p: p.height)  # 31 items: the taller one
        return self.read_menu(submenu)

    # -- Win32 side

    def win32_windows(self):
        out = self.session.prefix.wine([self.probe, "list"], self.session.wine_env)
        return [Win32Window(line.split("\t")) for line in out.splitlines() if line.count("\t") >= 13]

    def win32_main(self):
        found = [w for w in self.win32_windows() if w.cls == WINDOW_CLASS]
        assert len(found) == 1, f"{len(found)} windows of class {WINDOW_CLASS}: {found}"
        return found[0]

    def box_texts(self, caption):
        """The texts of the message box with this caption: (static texts, button texts)."""
        boxes = [w for w in self.win32_windows() if w.cls == "#32770" and w.title == caption]
        assert len(boxes) == 1, f"{len(boxes)} boxes titled {caption!r}"
        out = self.session.prefix.wine([self.probe, "texts", boxes[0].hwnd],
                                       self.session.wine_env)
        statics, buttons = [], []
        for line in out.splitlines():
            cls, _, text = line.partition("\t")
            if cls == "Static" and text:
                statics.append(text.replace("|", "\n"))
            elif cls == "Button":
                buttons.append(text)
        return statics, buttons


def devices_in_layout(layout):
    """Device items in a context menu layout: "i-" + devices + "-" when there are any, then
    "i-i" (Scale, Always on Top)."""
    parts = layout.split("-")
    return len(parts[1]) if len(parts) == 4 else 0


def expected_layout(device_count):
    devices = "i" * device_count + "-" if device_count else ""
    return "i-" + devices + "i-i"


# --- scenarios -------------------------------------------------------------------------------

def device_labels(session, probe):
    """The capture devices as DirectSound lists them in this prefix, asked for before the meter
    starts. Wine lists devices it has not seen before in the audio server's order and records
    them; from then on it lists them in the order of its records. So the list is asked for
    until two answers agree, and the meter then sees that order too."""
    def ask():
        out = session.prefix.wine([probe, "devices"], session.wine_env)
        return [line.rstrip("\r") for line in out.splitlines() if line.strip()]
    previous = ask()
    for _ in range(3):
        labels = ask()
        if labels == previous:
            return labels
        previous = labels
    raise HarnessError(f"the device list keeps changing: {previous}")


# Wine draws the radio bullet with five dark pixels; a check mark has more.
MARK_MIN_DARK_PIXELS = 4


def marked_items(rows):
    """Indexes (among the items) of rows showing a bullet or a check mark left of the label.
    Only the program's items are looked at by the callers: the window menu's own items carry
    pictures in that column."""
    return [i for i, r in enumerate(harness.menu_items(rows))
            if r.dark_pixels >= MARK_MIN_DARK_PIXELS]


def marked_devices(rows, device_count):
    """Marked items among the program's first items: About (0) and the devices (1..n)."""
    return [i for i in marked_items(rows) if i <= device_count]


def close_menus(meter, presses=1):
    meter.session.key(*["Escape"] * presses)
    meter.wait_no_popups()


def close_window_menu(meter, depth=1):
    """Escape for each open level, and once more: a window menu opened from the keyboard
    leaves the window in menu mode until a further Escape."""
    close_menus(meter, depth + 1)


def scenario_silence_and_tone(session, exe, probe):
    """A first run: the window is what the program registers and creates; silence rests the
    needle; a -14 dBFS tone at the default calibration rises to the frame the scale gives and
    silence lets it fall back; a repaint shows the whole picture; closing stores five DWORDs."""
    session.preset({})
    tone = session.sources[0]
    tone.silence()
    meter = WinMeter(session, exe, probe)
    win = meter.main_window()
    assert win.title == title_for(DEFAULT_DEVICE_LABEL), win.title
    w32 = meter.win32_main()
    assert w32.client == (304, 192), w32
    assert w32.style & ~(WS_VISIBLE | 0x04000000) == WINDOW_STYLE, hex(w32.style)  # + clip siblings
    assert w32.class_style == CS_OWNDC, hex(w32.class_style)
    assert not w32.exstyle & WS_EX_TOPMOST
    assert w32.rect[:2] == (0, 0), f"first run opens at (0, 0), not {w32.rect[:2]}"
    meter.wait_frame({0}, "the needle to rest in silence")

    targets = harness.expected_sine_frames(-14, DEFAULT_SCALE)
    allowed = harness.settled_frames_allowed(targets)
    t_tone, samples = harness.watch_after(session, win.id, 2000, lambda: tone.sine(-14))
    # Wine delivers capture in 10 ms steps: a longer rise is allowed than on Linux.
    harness.check_rise(samples, t_tone, targets, max_rise_s=1.0, check_tick_steps=True)

    # A repaint while the needle is still: minimised and restored, the picture is whole.
    settled = meter.frame()
    session.xdotool("windowminimize", "--sync", win.id)
    wait_until(lambda: meter.win32_main().iconic, 5.0, "the meter to be minimised")
    session.activate(win.id)
    wait_until(lambda: not meter.win32_main().iconic, 5.0, "the meter to be restored")
    restored = wait_until(lambda: meter.frame(), 5.0, "a whole picture after restoring")
    assert restored in allowed and abs(restored - settled) <= 2, (settled, restored)

    _, samples = harness.watch_after(session, meter.main_window().id, 2200, tone.silence)
    harness.check_fall(samples, targets, max_fall_s=1.6)

    assert session.settings() == {}, "settings were written while running"
    assert meter.close() == 0
    assert session.settings() == {"device": ("REG_DWORD", 0), "xpos": ("REG_DWORD", 0),
                                  "ypos": ("REG_DWORD", 0), "topmost": ("REG_DWORD", 0),
                                  "dbscale": ("REG_DWORD", DEFAULT_SCALE)}, session.settings()


def scenario_calibration(session, exe, probe):
    """Choosing "0VU = -20dBFS" in the context menu's Scale submenu: -20 dBFS reads 0 VU,
    -23 dBFS reads -3 VU; the radio mark moves in the one submenu that the window menu shares."""
    session.preset({})
    tone = session.sources[0]
    tone.sine(-20)
    meter = WinMeter(session, exe, probe)
    meter.wait_frame(harness.expected_sine_frames(-20, DEFAULT_SCALE), "-20 dBFS at -14 = 0 VU")
    devices = meter.device_count()

    meter.open_menu()
    session.key(*["Down"] * (devices + 2), "Right")
    rows = meter.read_menu(max(meter.wait_popups(2), key=lambda p: p.height))
    assert harness.menu_layout(rows) == "i" * 31, harness.menu_layout(rows)
    assert marked_items(rows) == [DEFAULT_SCALE], marked_items(rows)
    session.key(*["Down"] * 20, "Return")
    meter.wait_no_popups()

    meter.wait_frame(harness.expected_sine_frames(-20, 20), "-20 dBFS to read 0 VU")
    tone.sine(-23)
    assert harness.expected_sine_frames(-23, 20) == {85}
    meter.wait_frame({85}, "-23 dBFS to read -3 VU")

    rows = meter.open_scale_submenu()
    assert marked_items(rows) == [20], f"context menu: mark at {marked_items(rows)}"
    close_menus(meter, 2)
    rows = meter.open_scale_submenu(device_count=devices)
    assert marked_items(rows) == [20], f"window menu: mark at {marked_items(rows)}"
    close_window_menu(meter, 2)
    assert session.settings() == {}, "settings were written while running"
    assert meter.close() == 0
    assert session.stored_numbers()["dbscale"] == 20


def scenario_device_switch(session, exe, probe):
    """Devices are picked by name: through the context menu and then through the window menu;
    the title follows, the device mark moves in both menus, and the needle travels on from
    where it was instead of starting from rest."""
    session.preset({})
    a = session.sources[0]
    b = session.add_source(*TONE_B)
    a.sine(-14)
    b.sine(-14.5)
    labels = device_labels(session, probe)
    meter = WinMeter(session, exe, probe)
    target_a = harness.expected_sine_frames(-14, DEFAULT_SCALE)
    target_b = harness.expected_sine_frames(-14.5, DEFAULT_SCALE)
    assert max(target_b) < min(target_a)
    meter.wait_frame(target_a, "the needle on the default device (tone A)")
    assert labels[0] == DEFAULT_DEVICE_LABEL, labels
    stream = session.wait_capture_stream(a.name, "the meter recording tone A")
    index_a, index_b = labels.index(a.description), labels.index(b.description)
    n = len(labels)

    rows = meter.read_menu(meter.open_menu())
    assert harness.menu_layout(rows) == expected_layout(n), (harness.menu_layout(rows), labels)
    assert marked_devices(rows, n) == [1], f"device marks {marked_items(rows)}"
    close_menus(meter)

    meter.choose_device_carrying_needle(["Down"] * (2 + index_b) + ["Return"], b.description,
                                        3000)
    meter.wait_frame(target_b, "the needle on tone B")
    stream = session.wait_capture_stream(b.name, "a new capture stream on tone B", stream)
    rows = meter.read_menu(meter.open_menu())
    assert marked_devices(rows, n) == [1 + index_b], f"device marks {marked_items(rows)}"
    close_menus(meter)

    # The window menu lists the devices of the start; its mark follows the switch as well.
    rows = meter.read_menu(meter.open_window_menu())
    assert harness.menu_layout(rows).startswith(expected_layout(n) + "-"), harness.menu_layout(rows)
    assert marked_devices(rows, n) == [1 + index_b], f"window menu marks {marked_items(rows)}"
    session.key(*["Down"] * (1 + index_a), "Return")
    meter.wait_no_popups()
    wait_until(lambda: meter.main_window().title == title_for(a.description), 5.0,
               f"the title to name {a.description}")
    meter.wait_frame(target_a, "the needle on tone A again")
    stream = session.wait_capture_stream(a.name, "a new capture stream on tone A", stream)
    rows = meter.read_menu(meter.open_window_menu())
    assert marked_devices(rows, n) == [1 + index_a], f"window menu marks {marked_items(rows)}"
    close_window_menu(meter)

    # Choosing the current device again changes nothing: the capture stream is not reopened.
    meter.choose(*["Down"] * (2 + index_a), "Return")
    session.check_capture_stream_kept(stream, "choosing the current device")
    assert meter.main_window().title == title_for(a.description)
    assert meter.close() == 0
    assert session.stored_numbers()["device"] == index_a


def scenario_always_on_top(session, exe, probe):
    """"Always on Top", from the context menu and from the window menu, sets and clears the
    topmost state (Win32 and _NET_WM_STATE_ABOVE) and its check mark follows in both menus."""
    session.preset({})
    meter = WinMeter(session, exe, probe)
    devices = meter.device_count()
    last = devices + 2  # About, the devices, Scale, Always on Top

    def check_state(on):
        wait_until(lambda: bool(meter.win32_main().exstyle & WS_EX_TOPMOST) == on, 5.0,
                   f"WS_EX_TOPMOST {'set' if on else 'cleared'}")
        wait_until(lambda: ("above" in meter.main_window().states) == on, 5.0,
                   f"_NET_WM_STATE_ABOVE {'set' if on else 'cleared'}")
        rows = meter.read_menu(meter.open_menu())
        items = harness.menu_items(rows)
        assert len(items) == last + 1, harness.menu_layout(rows)
        assert (last in marked_items(rows)) == on, \
            f"context menu check mark {'missing' if on else 'still shown'}"
        close_menus(meter)
        rows = meter.read_menu(meter.open_window_menu())
        assert (last in marked_items(rows)) == on, \
            f"window menu check mark {'missing' if on else 'still shown'}"
        close_window_menu(meter)

    check_state(False)
    meter.choose(*["Down"] * (last + 1), "Return")
    check_state(True)
    meter.choose_in_window_menu(*["Down"] * last, "Return")
    check_state(False)
    meter.choose_in_window_menu(*["Down"] * last, "Return")
    check_state(True)
    meter.choose(*["Down"] * (last + 1), "Return")
    check_state(False)
    assert meter.close() == 0
    assert session.stored_numbers()["topmost"] == 0


def scenario_persistence(session, exe, probe):
    """Scale, device and topmost chosen by the user are stored on closing and come back on
    the next start; a stored device beyond the list opens device 0 and is stored again as it
    was; positions are as stored."""
    session.preset({"xpos": ("REG_DWORD", 140), "ypos": ("REG_DWORD", 90)})
    b = session.add_source(*TONE_B)
    b.sine(-20)
    labels = device_labels(session, probe)
    meter = WinMeter(session, exe, probe)
    meter.main_window()
    n, index_b = len(labels), labels.index(b.description)
    assert meter.win32_main().rect[:2] == (140, 90), meter.win32_main()
    meter.choose(*["Down"] * (n + 2), "Right", *["Down"] * 20, "Return")
    meter.choose(*["Down"] * (2 + index_b), "Return")
    wait_until(lambda: meter.main_window().title == title_for(b.description), 5.0, "device B")
    meter.choose(*["Down"] * (n + 3), "Return")
    wait_until(lambda: meter.win32_main().exstyle & WS_EX_TOPMOST, 5.0, "topmost")
    assert meter.close() == 0
    stored = session.settings()
    assert stored == {"device": ("REG_DWORD", index_b), "xpos": ("REG_DWORD", 140),
                      "ypos": ("REG_DWORD", 90), "topmost": ("REG_DWORD", 1),
                      "dbscale": ("REG_DWORD", 20)}, stored

    again = WinMeter(session, exe, probe, name="swingarm-again")
    win = again.main_window()
    assert win.title == title_for(b.description), win.title
    w32 = again.win32_main()
    assert w32.rect[:2] == (140, 90) and w32.exstyle & WS_EX_TOPMOST, w32
    wait_until(lambda: "above" in again.main_window().states, 5.0, "topmost restored")
    again.wait_frame(harness.expected_sine_frames(-20, 20), "the stored scale on device B")
    rows = again.read_menu(again.open_menu())
    assert marked_devices(rows, n) == [1 + index_b], marked_items(rows)
    assert n + 2 in marked_items(rows), "Always on Top is not checked"
    close_menus(again)
    assert again.close() == 0

    session.prefix.reg_add(SETTINGS_KEY, "device", "REG_DWORD", n + 5, session.wine_env)
    third = WinMeter(session, exe, probe, name="swingarm-third")
    win = third.main_window()
    assert win.title == title_for(DEFAULT_DEVICE_LABEL), win.title
    stream = session.wait_capture_stream(session.sources[0].name, "the meter on device 0")
    rows = third.read_menu(third.open_menu())
    assert marked_devices(rows, n) == [1], marked_items(rows)
    close_menus(third)
    third.choose(*["Down"] * 2, "Return")  # device 0 is the current one: nothing happens
    session.check_capture_stream_kept(stream, "choosing device 0, the one opened instead")
    assert third.close() == 0
    assert session.stored_numbers()["device"] == n + 5, session.settings()


def unmanaged_window(meter):
    """The meter's X window when Wine draws its frame itself (it is then override-redirect)."""
    return meter.session.wait_window(
        lambda w: w.pid == meter.proc.pid and w.viewable and w.width > 304 and w.height > 192
        and w.title.startswith(PROGRAM_NAME), "the meter window", STARTUP_TIMEOUT_S)


def close_by_caption_button(meter):
    """Clicks the close button that Wine draws at the right end of the caption."""
    _, top, right, _ = meter.win32_main().rect
    meter.session.click(1, right - 12, top + 12)
    return meter.proc.wait(harness.DEFAULT_TIMEOUT_S)


def scenario_window_position(session, exe, probe):
    """Dragging the caption moves the window through the system's move loop; closing stores
    where it went, the next start opens there; a stored "ypos" without "xpos" opens at x 0."""
    session.set_unmanaged(True)
    session.preset({"ypos": ("REG_DWORD", 150)})
    meter = WinMeter(session, exe, probe)
    win = unmanaged_window(meter)
    w32 = meter.win32_main()
    assert w32.rect[:2] == (0, 150), w32
    assert (win.x, win.y) == (0, 150), (win.x, win.y)
    assert w32.client == (304, 192), w32
    session.drag(win.x + 100, win.y + 10, 230, 170, step_s=0.03)
    wait_until(lambda: meter.win32_main().rect[:2] != (0, 150), 5.0, "the window to move")
    wait_stable(lambda: meter.win32_main().rect, "the move to end")
    moved = meter.win32_main()
    assert abs(moved.rect[0] - 230) <= 2 and abs(moved.rect[1] - 320) <= 2, moved
    assert close_by_caption_button(meter) == 0
    stored = session.stored_numbers()
    assert (stored["xpos"], stored["ypos"]) == moved.rect[:2], (stored, moved)

    again = WinMeter(session, exe, probe, name="swingarm-again")
    win = unmanaged_window(again)
    assert again.win32_main().rect[:2] == moved.rect[:2], again.win32_main()
    assert (win.x, win.y) == moved.rect[:2], (win.x, win.y)
    assert close_by_caption_button(again) == 0
    assert session.stored_numbers()["xpos"] == moved.rect[0]
    session.set_unmanaged(False)


def scenario_second_instance(session, exe, probe):
    """A second start brings the running meter back from minimised and to the front, exits 0,
    shows no window and writes no settings."""
    session.preset({})
    first = WinMeter(session, exe, probe)
    win = first.main_window()
    session.xdotool("windowminimize", "--sync", win.id)
    wait_until(lambda: first.win32_main().iconic, 5.0, "the meter to be minimised")

    second = session.spawn("swingarm-second", [WINE64, exe], env=session.wine_env)
    seen = []
    deadline = time.monotonic() + STARTUP_TIMEOUT_S
    while second.alive() and time.monotonic() < deadline:
        seen += [w for w in session.windows() if w.pid == second.pid and w.viewable]
        time.sleep(0.02)
    assert second.wait(1.0) == 0, "the second start did not exit 0"
    assert not seen, f"the second start showed windows: {seen}"
    assert session.settings() == {}, "the second start wrote settings"

    wait_until(lambda: not first.win32_main().iconic, 5.0, "the first meter to be restored")
    restored = first.main_window(timeout=5.0)
    wait_until(lambda: session.active_window() == restored.id, 5.0, "the first meter to be active")
    assert len([w for w in first.win32_windows() if w.cls == WINDOW_CLASS]) == 1
    assert first.close() == 0
    assert session.stored_numbers()["device"] == 0


def scenario_no_audio_server(session, exe, probe):
    """Without an audio server there is no capture device: the warning comes before the meter
    window; then the meter rests under the bare title, its menus list no devices, and closing
    still saves."""
    session.preset({})
    meter = WinMeter(session, exe, probe)
    box = meter.dialog(PROGRAM_NAME)
    assert not any(w.viewable and w.width == 304 and w.height == 192 for w in meter.windows()), \
        "the meter window was shown before the warning"
    assert not meter.win32_main().visible
    statics, buttons = meter.box_texts(PROGRAM_NAME)
    assert statics == [WARNING_TEXT] and buttons == ["OK"], (statics, buttons)
    session.activate(box.id)
    session.key("Return")
    win = meter.main_window()
    assert win.title == PROGRAM_NAME, win.title
    meter.wait_frame({0}, "the needle at rest", stable_for=0.5)
    assert not [w for w in meter.windows() if w.viewable and w.title == PROGRAM_NAME
                and "dialog" in w.types], "the warning came again"
    rows = meter.read_menu(meter.open_menu())
    assert harness.menu_layout(rows) == expected_layout(0), harness.menu_layout(rows)
    close_menus(meter)
    rows = meter.read_menu(meter.open_window_menu())
    assert harness.menu_layout(rows).startswith(expected_layout(0) + "-"), harness.menu_layout(rows)
    close_window_menu(meter)
    assert meter.close() == 0
    assert session.stored_numbers() == {"device": 0, "xpos": 0, "ypos": 0, "topmost": 0,
                                        "dbscale": DEFAULT_SCALE}, session.settings()


def scenario_about_box(session, exe, probe):
    """"About Swingarm..." shows its caption, its four lines and one OK button; the meter runs
    on behind it."""
    session.preset({})
    tone = session.sources[0]
    tone.silence()
    meter = WinMeter(session, exe, probe)
    meter.wait_frame({0}, "rest")
    meter.open_menu()
    session.key("Down", "Return")
    box = meter.dialog(ABOUT_CAPTION)
    statics, buttons = meter.box_texts(ABOUT_CAPTION)
    assert buttons == ["OK"] and len(statics) == 1, (statics, buttons)
    lines = statics[0].split("\n")
    assert len(lines) == 4, lines
    name, address, empty, credit = lines
    assert name.startswith(PROGRAM_NAME) and any(ch.isdigit() for ch in name), name
    assert address.startswith(("http://", "https://")) and " " not in address, address
    assert empty == "" and credit.strip(), lines

    session.xdotool("windowmove", box.id, 900, 800)
    tone.sine(-14)
    meter.wait_frame(harness.expected_sine_frames(-14, DEFAULT_SCALE), "the needle behind the box")
    session.activate(box.id)
    session.key("Return")
    wait_until(lambda: not any(w.viewable and w.title == ABOUT_CAPTION for w in meter.windows()),
               5.0, "the box to close")
    assert meter.close() == 0


def right_drag(session, x, y, to_x, to_y):
    """Presses the right button at (x, y) and releases it at (to_x, to_y)."""
    session.drag(x, y, to_x - x, to_y - y, button=3, steps=5, step_s=0.03)


def scenario_context_menu_release(session, exe, probe):
    """The context menu opens where the right button is released inside the window, the
    caption included, and not at all when it is released outside; many in a row leave the
    shared Scale submenu working."""
    session.preset({})
    meter = WinMeter(session, exe, probe)
    win = meter.main_window()
    right, bottom = win.x + win.width, win.y + win.height
    right_drag(session, win.x + 150, win.y + 100, right + 60, bottom + 60)
    harness.assert_holds(lambda: not meter.popups(), 0.6,
                         "a menu opened for a release outside the window")

    caption = (win.x + 120, win.y - max(3, win.extents[2] // 2))
    right_drag(session, win.x + 150, win.y + 100, *caption)
    popup = meter.wait_popups(1)[0]
    assert abs(popup.x - caption[0]) <= 1 and abs(popup.y - caption[1]) <= 1, \
        f"menu at {(popup.x, popup.y)}, released at {caption}"
    close_menus(meter)

    for _ in range(15):
        meter.open_menu()
        close_menus(meter)
    rows = meter.open_scale_submenu()
    assert harness.menu_layout(rows) == "i" * 31 and marked_items(rows) == [DEFAULT_SCALE], \
        (harness.menu_layout(rows), marked_items(rows))
    close_menus(meter, 2)
    assert meter.close() == 0


def label_ink(img, row):
    """The label of one menu row as the set of its ink pixels, counted from the top left of
    their bounding box (so rows of different menus compare)."""
    inks = []
    pixels = [img.rgb[(y * img.width + x) * 3:(y * img.width + x) * 3 + 3]
              for y in range(row.top, row.bottom + 1) for x in range(img.width)]
    local = max(set(pixels), key=pixels.count)
    for y in range(row.top, row.bottom + 1):
        for x in range(2, img.width - 2):  # inside the menu's border
            px = img.rgb[(y * img.width + x) * 3:(y * img.width + x) * 3 + 3]
            if sum(abs(a - b) for a, b in zip(px, local)) > harness.pictures.INK_CONTRAST:
                inks.append((x, y))
    if not inks:
        return frozenset()
    left, top = min(x for x, _ in inks), min(y for _, y in inks)
    return frozenset((x - left, y - top) for x, y in inks)


def reference_label(session, probe, text):
    """How a menu of this prefix shows `text` as it stands: windows_probe draws it in the menu
    font and colours, in a pop-up menu of its own."""
    shower = session.spawn("label", [WINE64, probe, "label", str(LABEL_AT[0]), str(LABEL_AT[1]),
                                     text], env=session.wine_env)
    try:
        popup = session.wait_window(
            lambda w: w.pid == shower.pid and w.viewable and w.override_redirect and w.width > 1,
            "the reference label's menu", STARTUP_TIMEOUT_S)
        img = harness.MeterProcess(session, shower).wait_painted(popup)
        rows = harness.menu_items(harness.analyze_menu(img))
        assert len(rows) == 1, f"the reference menu has {len(rows)} rows"
        return label_ink(img, rows[0])
    finally:
        shower.stop()
        session.forget(shower)


def scenario_ampersand_in_device_name(session, exe, probe):
    """A device whose name holds '&' ("Rock & Roll &&Mic") reads exactly so in the context menu
    and in the window menu: its row shows the glyphs of the name drawn as it stands; chosen, it
    is metered and the title names it unchanged."""
    session.preset({})
    rock = session.add_source(*AMPERSAND_SOURCE)
    assert session.source_descriptions()[rock.name] == rock.description
    rock.sine(-14)
    labels = device_labels(session, probe)
    index = labels.index(rock.description)
    expected = reference_label(session, probe, rock.description)
    assert expected, "the reference label shows nothing"

    meter = WinMeter(session, exe, probe)
    assert meter.main_window().title == title_for(DEFAULT_DEVICE_LABEL)
    for what, open_menu, close in (
            ("context menu", meter.open_menu, lambda: close_menus(meter)),
            ("window menu", meter.open_window_menu, lambda: close_window_menu(meter))):
        img = session.screenshot(open_menu().id)
        close()
        rows = harness.menu_items(harness.analyze_menu(img))
        shown = label_ink(img, rows[1 + index])
        assert shown == expected, \
            f"{what}: the row of {rock.description!r} does not show it as it stands " \
            f"({len(shown ^ expected)} pixels differ)"

    meter.choose(*["Down"] * (2 + index), "Return")
    wait_until(lambda: meter.main_window().title == title_for(rock.description), 5.0,
               f"the title to name {rock.description!r}")
    meter.wait_frame(harness.expected_sine_frames(-14, DEFAULT_SCALE), "the needle on its tone")
    assert meter.close() == 0


def scenario_stored_values(session, exe, probe):
    """Values preset with `wine reg add` before a start: any 4-byte value is taken as it is
    whatever its type, longer ones are ignored without stopping the later ones, a dbscale
    above 30 loads as 14, a missing "xpos" gives x 0, a topmost of 5 starts topmost and the
    next toggle stores 0."""
    a = session.sources[0]
    runs = [
        ("dbscale 31, topmost 5, QWORD device, no xpos",
         {"device": ("REG_QWORD", 3), "ypos": ("REG_DWORD", 150), "topmost": ("REG_DWORD", 5),
          "dbscale": ("REG_DWORD", 31)},
         -14, DEFAULT_SCALE, True, (0, 150),
         {"device": 0, "xpos": 0, "ypos": 150, "topmost": 0, "dbscale": DEFAULT_SCALE}),
        ("dbscale all ones, 4-byte binary topmost, 8-byte binary xpos",
         {"xpos": ("REG_BINARY", "0102030405060708"), "ypos": ("REG_DWORD", 120),
          "topmost": ("REG_BINARY", "01000000"), "dbscale": ("REG_DWORD", 0xFFFFFFFF)},
         -14, DEFAULT_SCALE, False, (0, 120),
         {"device": 0, "xpos": 0, "ypos": 120, "topmost": 1, "dbscale": DEFAULT_SCALE}),
        ("4-byte binary dbscale, device beyond the list",
         {"device": ("REG_DWORD", 40), "dbscale": ("REG_BINARY", "14000000")},
         -20, 20, None, (0, 0),
         {"device": 40, "xpos": 0, "ypos": 0, "topmost": 0, "dbscale": 20}),
    ]
    for i, (what, preset, db, k, toggle, position, expected) in enumerate(runs):
        session.preset(preset)
        a.sine(db)
        meter = WinMeter(session, exe, probe, name=f"swingarm-{i}")
        win = meter.main_window()
        assert win.title == title_for(DEFAULT_DEVICE_LABEL), (what, win.title)
        w32 = meter.win32_main()
        assert w32.rect[:2] == position, (what, w32)
        meter.wait_frame(harness.expected_sine_frames(db, k), f"{what}: {db} dBFS at -{k} = 0 VU")
        if toggle is not None:
            assert w32.exstyle & WS_EX_TOPMOST, (what, "not topmost")
            wait_until(lambda: "above" in meter.main_window().states, 5.0, f"{what}: above")
            if toggle:
                devices = meter.device_count()
                meter.choose(*["Down"] * (devices + 3), "Return")
                wait_until(lambda: not meter.win32_main().exstyle & WS_EX_TOPMOST, 5.0,
                           f"{what}: topmost cleared")
        else:
            assert not w32.exstyle & WS_EX_TOPMOST, (what, "topmost")
        assert meter.close() == 0
        stored = session.settings()
        assert stored == {k_: ("REG_DWORD", v) for k_, v in expected.items()}, (what, stored)


def scenario_resources(session, exe, probe):
    """The executable carries icon group 101 with its eight bitmaps and its 256 px PNG image
    (which Windows reads as 32 bits), version 1.1.0.0 with one English (United Kingdom)
    string table whose SpecialBuild is "Mono", and a manifest that asks for nothing; it
    imports only system libraries."""
    out = session.prefix.wine([probe, "resources", exe], session.wine_env)
    lines = out.splitlines()
    icons = sorted(tuple(int(v) for v in line.split()[1:]) for line in lines
                   if line.startswith("icon "))
    assert icons == sorted([(32, 32, 4), (16, 16, 4), (48, 48, 8), (32, 32, 8), (16, 16, 8),
                            (48, 48, 32), (32, 32, 32), (16, 16, 32), (256, 256, 32)]), icons
    assert "version 1.1.0.0 1.1.0.0" in lines, lines
    assert [l for l in lines if l.startswith("translation")] == ["translation 0809 04b0"], lines
    assert "string SpecialBuild Mono" in lines, lines
    manifest = out[out.index("manifest\n"):]
    assert 'level="asInvoker"' in manifest and "<dependency" not in manifest, manifest
    dlls = set(re.findall(r"DLL Name: (\S+)", harness.run(
        ["x86_64-w64-mingw32-objdump", "-p", exe], session.env)))
    if not dlls:
        raise HarnessError("objdump listed no imported DLLs")
    system = {"ADVAPI32.dll", "DSOUND.dll", "GDI32.dll", "KERNEL32.dll", "msvcrt.dll",
              "ole32.dll", "USER32.dll"}
    assert dlls <= system, dlls - system


SCENARIOS = {
    "silence_and_tone": (scenario_silence_and_tone, {}),
    "calibration": (scenario_calibration, {}),
    "device_switch": (scenario_device_switch, {}),
    "always_on_top": (scenario_always_on_top, {}),
    "persistence": (scenario_persistence, {}),
    "window_position": (scenario_window_position, {}),
    "second_instance": (scenario_second_instance, {}),
    "no_audio_server": (scenario_no_audio_server, {"audio": False, "sources": ()}),
    "about_box": (scenario_about_box, {}),
    "context_menu_release": (scenario_context_menu_release, {}),
    "stored_values": (scenario_stored_values, {}),
    "ampersand_in_device_name": (scenario_ampersand_in_device_name, {}),
    "resources": (scenario_resources, {"audio": False, "sources": ()}),
}


def run_unit_tests(prefix, exe, extra):
    env = prefix.plain_env()
    try:
        out = prefix.wine([exe, *extra], env, timeout=240, check=False)
    finally:
        prefix.kill_server(env)
    print(out)
    if not re.search(r"^\[  PASSED  \] \d+ tests?\.", out, re.M) or "[  FAILED  ]" in out:
        raise SystemExit(f"{os.path.basename(exe)} under Wine did not pass")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--exe")
    parser.add_argument("--probe")
    parser.add_argument("--tools")
    parser.add_argument("--server", choices=harness.SERVERS, default="pulseaudio")
    parser.add_argument("scenario")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args()
    prefix = WinePrefix(args.prefix)
    if args.scenario not in ("setup", "cleanup", "unit"):
        run_wine_scenario(SCENARIOS, args, prefix)
        return
    with prefix.exclusive():
        if args.scenario == "setup":
            prefix.create()
            print("prefix made")
        elif args.scenario == "cleanup":
            prefix.kill_server(prefix.plain_env())
            print("wineserver ended")
        else:
            run_unit_tests(prefix, args.rest[0], args.rest[1:])


def run_wine_scenario(scenarios, args, prefix, name_prefix=""):
    """Runs scenario args.scenario of `scenarios` (name -> (function(session, exe, probe),
    session options)) in a session of its own on the shared prefix."""
    body, options = scenarios[args.scenario]
    options = dict({"sources": (TONE_A,)}, **options)
    server = getattr(args, "server", "pulseaudio")
    exe, probe = os.path.abspath(args.exe), os.path.abspath(args.probe)

    def checked_body(session):
        try:
            body(session, exe, probe)
        except AssertionError as failure:
            lost = [m.proc.pid for m in session.meters if m.lost_capture_thread()]
            if lost:
                raise WineFault(f"{failure}; meanwhile Wine had ended the DirectSound capture "
                                f"thread of swingarm.exe (pid {lost}) though its record "
                                f"stream was open") from failure
            unstarted = [m.proc.pid for m in session.meters if m.failed_to_start()]
            if unstarted:
                raise WineFault(f"{failure}; Wine could not start swingarm.exe (pid "
                                f"{unstarted}): {WINE_START_FAILURE}") from failure
            raise

    with prefix.exclusive():
        if not os.path.isdir(prefix.path):
            raise SystemExit(f"no Wine prefix at {prefix.path}: run the setup first")
        # Once more in a new session when Wine lost a capture or a start, and only then: those
        # faults lie in Wine, and they are told apart from the program's by what Wine left behind
        # (a capture thread gone missing, its loader's message).
        for attempt in (1, 2):
            session = WineSession(f"{name_prefix}{server}-{args.scenario}", args.tools, prefix,
                                  server=server, **options)
            try:
                harness.run_in_session(session, args.scenario, checked_body)
                return
            except WineFault as fault:
                if attempt == 2:
                    raise
                print(f"{args.scenario}: {fault}; running it again", file=sys.stderr)


if __name__ == "__main__":
    main()
