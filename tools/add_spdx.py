#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Puts one `SPDX-License-Identifier: MIT` line at the top of every source, script and build
file of the tree, in each file's own comment syntax: after a shebang or an XML declaration,
which must stay first. Files that already carry an identifier near the top are left alone, so
running it again changes nothing.

usage: add_spdx.py [--check] [ROOT]
  --check  change nothing; list the files without the line and exit 1 if there are any
  ROOT     the source tree (default: the one this script lives in)

Python 3 standard library only.
"""

import argparse
import os
import sys

IDENTIFIER = "SPDX-License-Identifier: MIT"
HEAD_LINES = 5  # an identifier this close to the top counts as present

# Comment syntax: (opening, closing) around the identifier.
C_LINE = ("// ", "")
C_BLOCK = ("/* ", " */")
HASH = ("# ", "")
XML = ("<!-- ", " -->")
ROFF = ('.\\" ', "")

BY_SUFFIX = {
    ".c": C_LINE, ".cc": C_LINE, ".cpp": C_LINE, ".h": C_LINE, ".hpp": C_LINE, ".rc": C_LINE,
    ".S": C_BLOCK,  # preprocessed assembler: a C comment is safe for every assembler
    ".py": HASH, ".cmake": HASH, ".sh": HASH, ".desktop": HASH,
    ".xml": XML, ".manifest": XML,
    ".1": ROFF,
}
BY_NAME = {"CMakeLists.txt": HASH, "Makefile": HASH}
SKIPPED_DIRS = {".git", "__pycache__", "Testing"}


def comment_style(path):
    """The comment syntax of a file that must carry the line, or None for any other file
    (data, pictures, documentation). A template `x.in` is treated as `x`."""
    name = os.path.basename(path)
    if name.endswith(".in"):
        name = name[:-3]
    if name in BY_NAME:
        return BY_NAME[name]
    suffix = os.path.splitext(name)[1]
    if suffix in BY_SUFFIX:
        return BY_SUFFIX[suffix]
    if not suffix and _starts_with_shebang(path):
        return HASH  # scripts without a suffix, such as .ci/run
    return None


def _starts_with_shebang(path):
    try:
        with open(path, "rb") as f:
            return f.read(2) == b"#!"
    except OSError:
        return False


def has_identifier(text):
    return any(IDENTIFIER in line for line in text.splitlines()[:HEAD_LINES])


def with_identifier(text, style):
    """The text with the identifier line added at the top (after a shebang or an XML
    declaration); unchanged when it is already there."""
    if has_identifier(text):
        return text
    line = f"{style[0]}{IDENTIFIER}{style[1]}\n"
    lines = text.splitlines(keepends=True)
    keep_first = bool(lines) and (lines[0].startswith("#!") or lines[0].startswith("<?xml"))
    at = 1 if keep_first else 0
    if at == 1 and not lines[0].endswith("\n"):
        lines[0] += "\n"
    return "".join(lines[:at]) + line + "".join(lines[at:])


def is_build_dir(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def tree_files(root):
    """Every file that must carry the line, as paths relative to root, sorted. Build
    directories (any folder holding a CMakeCache.txt, and build/) are not part of the tree."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS
                         and not (folder == root and d == "build")
                         and not is_build_dir(os.path.join(folder, d)))
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path) and comment_style(path) is not None:
                found.append(os.path.relpath(path, root))
    return sorted(found)


def read_text(path):
    with open(path, "r", encoding="utf-8", newline="") as f:
        return f.read()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("root", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args(argv)
    missing = []
    for rel in tree_files(args.root):
        path = os.path.join(args.root, rel)
        text = read_text(path)
        if has_identifier(text):
            continue
        missing.append(rel)
        if not args.check:
            new_text = with_identifier(text, comment_style(path))  # before truncating it
            # Written in place, so the file keeps its mode (scripts stay executable).
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(new_text)
    if args.check:
        for rel in missing:
            print(f"{rel}: no '{IDENTIFIER}' line at the top")
        if missing:
            print(f"{len(missing)} file(s) without the licence line: run tools/add_spdx.py",
                  file=sys.stderr)
        return 1 if missing else 0
    for rel in missing:
        print(f"added to {rel}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
