# SPDX-License-Identifier: MIT
"""The last screen of a full-screen terminal program, for tools that only draw one (pw-top has
no batch mode): the program runs under `script` on a pseudo-terminal of a known size, and its
output is replayed onto a grid of characters. Only the cursor movements and erasures such
programs use are followed; colours and modes are dropped."""

import re

from .processes import run

COLUMNS = 200
LINES = 50
_ESCAPE = re.compile(r"\x1b(?:\[([0-9;?]*)[ -/]*([@-~])|[()][0-9A-Za-z]|.)")


def _numbers(params):
    if "?" in params:
        return []
    return [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []


def render_screen(text, width=COLUMNS, height=LINES):
    """The rows of the screen once `text` (terminal output) has been drawn, trailing blanks
    cut."""
    screen = [[" "] * width for _ in range(height)]
    row = col = 0
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b":
            m = _ESCAPE.match(text, i)
            i = m.end() if m else i + 1
            if not m or m.group(2) is None:
                continue
            nums, final = _numbers(m.group(1)), m.group(2)
            first = nums[0] if nums and nums[0] else 1
            if final in "Hf":
                row = first - 1
                col = (nums[1] if len(nums) > 1 and nums[1] else 1) - 1
            elif final == "G":
                col = first - 1
            elif final == "d":
                row = first - 1
            elif final == "A":
                row = max(0, row - first)
            elif final == "B":
                row += first
            elif final == "C":
                col += first
            elif final == "D":
                col = max(0, col - first)
            elif final == "K" and 0 <= row < height:
                screen[row][col:] = [" "] * (width - col)
            elif final == "J" and nums[:1] == [2]:
                screen = [[" "] * width for _ in range(height)]
            continue
        i += 1
        if ch == "\r":
            col = 0
        elif ch == "\n":  # a pseudo-terminal turns a line feed into a new line
            row += 1
            col = 0
        elif ch == "\b":
            col = max(0, col - 1)
        elif ch >= " ":
            if 0 <= row < height and 0 <= col < width:
                screen[row][col] = ch
            col += 1
    return ["".join(r).rstrip() for r in screen]


def last_screen(command, env, seconds):
    """Runs `command` (a shell command line) on a pseudo-terminal for `seconds` and returns
    the rows of its last screen."""
    env = dict(env, TERM="xterm")
    # --foreground: the program may use the terminal (a background one would be stopped).
    line = f"stty cols {COLUMNS} rows {LINES}; timeout --foreground {seconds} {command}"
    out = run(["script", "-qec", line, "/dev/null"], env, timeout=seconds + 10, check=False)
    return [r for r in render_screen(out) if r.strip()]
