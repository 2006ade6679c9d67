#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Tests of tools/add_spdx.py on a small tree of every kind of file it knows: where the line
goes in each comment syntax, what it leaves alone, that a second run changes nothing, and that
--check fails exactly while a file lacks the line.

usage: test_add_spdx.py SOURCE_DIR
"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = None

# (path, contents before, contents after); None after: the file must be left as it is.
CASES = [
    ("core/level.cpp", "// Level.\nint x;\n", "// SPDX-License-Identifier: MIT\n// Level.\nint x;\n"),
    ("core/level.h", "#pragma once\n", "// SPDX-License-Identifier: MIT\n#pragma once\n"),
    ("display/embed.S", ".text\n", "/* SPDX-License-Identifier: MIT */\n.text\n"),
    ("res/app.rc", "#include <winver.h>\n", "// SPDX-License-Identifier: MIT\n#include <winver.h>\n"),
    ("res/version.h.in", "#define V 1\n", "// SPDX-License-Identifier: MIT\n#define V 1\n"),
    ("tools/gen.py", "#!/usr/bin/python3\n\"\"\"Doc.\"\"\"\n",
     "#!/usr/bin/python3\n# SPDX-License-Identifier: MIT\n\"\"\"Doc.\"\"\"\n"),
    ("tools/lib.py", "import os\n", "# SPDX-License-Identifier: MIT\nimport os\n"),
    (".ci/run", "#!/bin/sh\nexec make check", "#!/bin/sh\n# SPDX-License-Identifier: MIT\nexec make check"),
    ("CMakeLists.txt", "project(X)\n", "# SPDX-License-Identifier: MIT\nproject(X)\n"),
    ("cmake/x.cmake", "", "# SPDX-License-Identifier: MIT\n"),
    ("Makefile", "all:\n\ttrue\n", "# SPDX-License-Identifier: MIT\nall:\n\ttrue\n"),
    ("res/app.manifest", "<?xml version=\"1.0\"?>\n<assembly/>\n",
     "<?xml version=\"1.0\"?>\n<!-- SPDX-License-Identifier: MIT -->\n<assembly/>\n"),
    ("res/app.manifest.in", "<?xml version=\"1.0\"?><assembly/>",
     "<?xml version=\"1.0\"?><assembly/>\n<!-- SPDX-License-Identifier: MIT -->\n"),
    ("res/a.desktop", "[Desktop Entry]\n", "# SPDX-License-Identifier: MIT\n[Desktop Entry]\n"),
    ("man/a.1", ".TH A 1\n", ".\\\" SPDX-License-Identifier: MIT\n.TH A 1\n"),
    ("crlf.cpp", "int a;\r\nint b;\r\n", "// SPDX-License-Identifier: MIT\nint a;\r\nint b;\r\n"),
    # Already licensed near the top (in any syntax): untouched.
    ("app/has.cpp", "// Header.\n// SPDX-License-Identifier: MIT\n", None),
    ("tools/has.py", "#!/usr/bin/python3\n# SPDX-License-Identifier: MIT\n", None),
    # Not sources: data, documentation, pictures.
    ("display/marks.txt", "1 2 3\n", None),
    ("README.md", "# X\n", None),
    ("res/README-windows.txt", "Read me.\n", None),
    ("tests/fuzz/settings.dict", "\"device\"\n", None),
    ("notes", "no shebang\n", None),
    # Build directories are not part of the tree.
    ("build/linux/gen.cpp", "int x;\n", None),
    ("out/CMakeCache.txt", "X:BOOL=ON\n", None),
    ("out/gen.cpp", "int x;\n", None),
]
# The line lower than the head of the file does not count as present.
LATE = ("app/late.cpp", "".join(f"// line {i}\n" for i in range(6)) +
        "// SPDX-License-Identifier: MIT\n")


def script():
    return os.path.join(SOURCE_DIR, "tools", "add_spdx.py")


def run(*args):
    return subprocess.run([sys.executable, script(), *args], capture_output=True, text=True,
                          timeout=60)


class AddSpdx(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="swingarm-spdx-")
        self.root = self.tmp.name
        for path, before, _ in CASES + [LATE + (None,)]:
            self.write(path, before)
        os.chmod(os.path.join(self.root, ".ci/run"), 0o755)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", newline="") as f:
            f.write(text)

    def read(self, rel):
        with open(os.path.join(self.root, rel), newline="") as f:
            return f.read()

    def test_adds_the_line_in_each_syntax_and_leaves_the_rest(self):
        r = run(self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        for path, before, after in CASES:
            with self.subTest(path=path):
                self.assertEqual(self.read(path), before if after is None else after)
        self.assertTrue(self.read(LATE[0]).startswith("// SPDX-License-Identifier: MIT\n"))
        self.assertTrue(os.stat(os.path.join(self.root, ".ci/run")).st_mode & stat.S_IXUSR,
                        "the script lost its executable bit")

    def test_second_run_changes_nothing(self):
        run(self.root)
        first = {p: self.read(p) for p, _, _ in CASES}
        r = run(self.root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual({p: self.read(p) for p, _, _ in CASES}, first)

    def test_check_lists_missing_files_and_fails_until_added(self):
        r = run("--check", self.root)
        self.assertEqual(r.returncode, 1)
        listed = sorted(line.split(":")[0] for line in r.stdout.splitlines())
        expected = sorted([p for p, _, after in CASES if after is not None] + [LATE[0]])
        self.assertEqual(listed, expected)
        self.assertEqual(self.read("core/level.cpp"), "// Level.\nint x;\n", "--check wrote")
        run(self.root)
        r = run("--check", self.root)
        self.assertEqual((r.returncode, r.stdout), (0, ""))


if __name__ == "__main__":
    SOURCE_DIR = sys.argv.pop(1)
    unittest.main()
