# SPDX-License-Identifier: MIT
"""A running copy of a meter program, seen from outside: its windows, its needle, its menus
and what it stored."""

import configparser
import time

from .motion import SETTLE_S
from .pictures import analyze_menu, is_blank
from .processes import (DEFAULT_TIMEOUT_S, HarnessError, wait_exit_or_kill, wait_stable,
                        wait_until)

MENU_PAINT_TIMEOUT_S = 5.0
MENU_PAINT_APART_S = 0.05  # two pictures of a menu this far apart agree once it is painted


def title_for(label):
    """The meter's title while it meters the device labelled `label`."""
    return f"Swingarm - {label}"


class MeterProcess:
    """One running copy of a meter program in a session, seen from the X side. Subclasses start
    the program and set what differs between the programs."""

    STARTUP_TIMEOUT_S = 15.0
    FRAME_TIMEOUT_S = 5.0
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

    def wait_placed(self):
        """The main window, once the window manager has stopped moving it."""
        def position():
            w = self.main_window()
            return w.frame_x, w.frame_y
        wait_stable(position, "the meter window to keep its place")
        return self.main_window()

    def is_popup(self, w):
        return w.viewable and w.override_redirect

    def popups(self):
        return [w for w in self.windows() if self.is_popup(w)]

    def wait_popups_shown(self, count):
        """At least `count` pop-up menus on screen (perhaps not painted yet)."""
        def enough():
            shown = self.popups()
            return shown if len(shown) >= count else None
        return wait_until(enough, DEFAULT_TIMEOUT_S, f"{count} pop-up menu(s)")

    def menu_picture(self, popup):
        """The pop-up's picture, or None while it cannot be taken (just mapped, or gone)."""
        try:
            return self.session.screenshot(popup.id)
        except HarnessError:
            return None

    def wait_painted(self, popup):
        """Waits until the pop-up's picture has something on it and stays the same; returns
        the picture."""
        def read():
            img = self.menu_picture(popup)
            return None if img is None else img.rgb
        wait_stable(read, f"the menu {popup.id:#x} to be painted", MENU_PAINT_TIMEOUT_S,
                    MENU_PAINT_APART_S,
                    accept=lambda rgb: rgb is not None and not is_blank(rgb))
        return self.menu_picture(popup)

    def wait_popups(self, count):
        """At least `count` pop-up menus, each painted."""
        shown = self.wait_popups_shown(count)
        for popup in shown:
            self.wait_painted(popup)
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
