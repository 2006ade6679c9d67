# SPDX-License-Identifier: MIT
"""What is on the display, seen from outside: the windows (frame_probe windows), pictures of
them (frame_probe dump), the needle frame over time (frame_probe watch), and pop-up menus read
from their pictures."""

import os
import select
import subprocess
import time
from dataclasses import dataclass, field

from .processes import COMMAND_TIMEOUT_S, DEFAULT_TIMEOUT_S, HarnessError


# --- windows ---------------------------------------------------------------------------------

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


# --- pictures --------------------------------------------------------------------------------

def is_blank(rgb):
    """One colour all over (or nothing at all): a window with nothing painted on it yet."""
    return not rgb or rgb == rgb[:3] * (len(rgb) // 3)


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


# --- the needle over time --------------------------------------------------------------------

def parse_watch(text):
    samples = []
    for line in text.splitlines():
        t, f = line.split()
        samples.append((int(t) / 1e9, None if f == "none" else int(f)))
    return samples


class FrameWatch:
    """A running `frame_probe watch`. It is returned once the first sample has been taken, so
    that whatever the test does next is watched from its beginning."""

    def __init__(self, proc, duration_ms, timeout=DEFAULT_TIMEOUT_S):
        self.proc = proc
        self.duration_ms = duration_ms
        self._head = self._read_first_line(timeout)

    def _read_first_line(self, timeout):
        out = self.proc.popen.stdout
        deadline = time.monotonic() + timeout
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                self.proc.stop()
                raise HarnessError(f"frame watch took no sample in {timeout} s")
            chunk = os.read(out.fileno(), 4096)
            if not chunk:
                raise HarnessError(f"frame watch ended at once:\n{self.proc.log_tail()}")
            data += chunk
        return data

    def result(self):
        """[(CLOCK_MONOTONIC seconds, frame or None)], once the watch has ended."""
        try:
            out, _ = self.proc.popen.communicate(
                timeout=self.duration_ms / 1000.0 + COMMAND_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.stop()
            raise HarnessError("frame watch did not end")
        self.proc.stop()
        return parse_watch((self._head + out).decode())


# --- menus read from their pictures ----------------------------------------------------------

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
