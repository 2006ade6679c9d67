#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The harness's own parts that decide results: the oracle's checks on import must catch a
scale table that has drifted from the program's and arithmetic that no longer gives the pinned
levels, and the program's table, parsed from its source, must be the one the oracle holds; the
pw-top screen must be read back as pw-top drew it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import oracle  # noqa: E402
from harness.audio import pw_top_driver_quanta, pw_top_errors  # noqa: E402
from harness.terminal import render_screen  # noqa: E402

SOURCE = """
#include "core/scale.h"
// a comment, with 9.9f in it
const float ScaleTable[kNeedleFrameCount] = {
    /*   0 */ -21.7900f, -21.0398f,
    /* 2 */ 0.0f, 2.9946f,
};
"""


class ScaleTableCheck(unittest.TestCase):
    def test_parses_entries_and_skips_comments(self):
        self.assertEqual(oracle.parse_scale_table(SOURCE), [-21.79, -21.0398, 0.0, 2.9946])

    def test_program_table_is_the_oracles(self):
        with open(oracle.PROGRAM_SCALE_SOURCE) as f:
            program = oracle.parse_scale_table(f.read())
        self.assertEqual(len(program), oracle.NEEDLE_FRAME_COUNT)
        oracle.compare_scale_tables(program)

    def test_differences_are_caught(self):
        table = list(oracle.SCALE_TABLE)
        cases = [
            ("an entry changed in its last digit", table[:40] + [table[40] + 1e-4] + table[41:],
             "entry 40"),
            ("an entry missing", table[:-1], "192 entries"),
            ("an entry too many", table + [3.0], "194 entries"),
            ("two entries swapped", table[:10] + [table[11], table[10]] + table[12:], "entry 10"),
        ]
        for what, changed, message in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(oracle.OracleError, message):
                    oracle.compare_scale_tables(changed)

    def test_unparsable_tables_are_refused(self):
        for what, text in [("no table", "const float Other[2] = {1.0f, 2.0f};"),
                           ("an expression", "const float ScaleTable[2] = {1.0f, 2.0f * k};")]:
            with self.subTest(what):
                with self.assertRaises(oracle.OracleError):
                    oracle.parse_scale_table(text)

    def test_a_missing_source_is_an_error(self):
        with self.assertRaisesRegex(oracle.OracleError, "cannot read"):
            oracle.check_scale_table("/nonexistent/scale.cpp")


class PinnedLevels(unittest.TestCase):
    def test_pinned_levels(self):
        for samples, pinned in ((oracle.square_wave(1), -87.29844),
                                (oracle.square_wave(-1), -87.29844),
                                (oracle.square_wave(32767), 3.01030)):
            self.assertAlmostEqual(oracle.measure_level(samples), pinned, delta=5e-6)

    def test_silence_reads_the_floor(self):
        self.assertEqual(oracle.measure_level([0] * oracle.WINDOW_SAMPLES), -90.0)

    def test_default_calibration_frames(self):
        # -14 dBFS at calibration 14 reads 0 VU: frame 131, whatever the window's phase.
        self.assertEqual(oracle.expected_sine_frames(-14, 14), {131})


# pw-top 0.3.65's last refresh as a pseudo-terminal received it (one driver at work with two
# followers, two drivers at rest): rows placed by absolute moves, columns by "ESC[nG", a line
# feed returning to the first column.
PW_TOP_OUTPUT = (
    "\x1b[?1049h\x1b[1;50r\x1b[H\x1b[2J\x1b(B\x1b[0;7mS   ID  QUANT   RATE    WAIT    BUSY   "
    "W/Q   B/Q  ERR FORMAT           NAME      \x1b[2;1H\x1b(B\x1b[mR   27    256  44100 "
    "167.1us   0.4us  0.01  0.00    0\x1b[2;72HDummy-Driver\n\x1b[3dR   42\x1b[13G0  44100  "
    "44.1us  21.1us  0.00  0.00    0    S16LE 1 44100  + swingarm_tone_a\n\x1b[4dR   44    441  "
    "44100  18.8us  41.6us  0.00  0.00    0    S16LE 1 44100  + swingarm\n\x1b[5dS   28\x1b[13G0"
    "\x1b[20G0    ---     ---   ---   ---     0\x1b[5;72HFreewheel-Driver\n\x1b[6dS   36\x1b[13G0"
    "\x1b[20G0    ---     ---   ---   ---     0\x1b[6;72Hauto_null\n\x1b[7d\x1b[50;1H\x1b[?1049l")


class PwTopScreen(unittest.TestCase):
    def test_rows_are_placed_as_drawn(self):
        rows = [r for r in render_screen(PW_TOP_OUTPUT) if r.strip()]
        self.assertEqual(rows[1].split(), ["R", "27", "256", "44100", "167.1us", "0.4us", "0.01",
                                           "0.00", "0", "Dummy-Driver"])
        self.assertEqual(rows[2].split()[:3], ["R", "42", "0"])
        self.assertTrue(rows[2].endswith("+ swingarm_tone_a"), rows[2])
        self.assertEqual(rows[4].split()[:3], ["S", "28", "0"])

    def test_only_drivers_at_work_count(self):
        # The follower asking for 441 frames is no driver; the drivers at rest show 0.
        rows = [r for r in render_screen(PW_TOP_OUTPUT) if r.strip()]
        self.assertEqual(pw_top_driver_quanta(rows), {"Dummy-Driver": 256})

    def test_a_format_wider_than_its_heading_is_still_read(self):
        # As pw-top drew a 48 kHz graph with a null sink playing: the driver's FORMAT reaches
        # under NAME, and its follower asks for more than it gets.
        rows = ["S   ID  QUANT   RATE    WAIT    BUSY   W/Q   B/Q  ERR FORMAT NAME",
                "S   27      0      0    ---     ---   ---   ---     0                  Dummy-Driver",
                "R   42   2048  48000 134.2us  13.6us  0.00  0.00    0     F32P 2 48000 quantum_null",
                "R   43   8192  48000  70.3us  34.8us  0.00  0.00    0    S16LE 2 48000  + paplay"]
        self.assertEqual(pw_top_driver_quanta(rows), {"quantum_null": 2048})

    def test_errors_are_read_for_drivers_and_followers(self):
        # A player that missed cycles under load, and its driver counting the graph's xruns.
        rows = ["S   ID  QUANT   RATE    WAIT    BUSY   W/Q   B/Q  ERR FORMAT NAME",
                "S   27      0      0    ---     ---   ---   ---     0                  Dummy-Driver",
                "R   42   1024  44100  80.1us   5.1us  0.00  0.00    3     F32P 1 44100 sink_a",
                "R   38   4410  44100  35.0us  29.1us  0.00  0.00    5    S16LE 1 44100  + player",
                "R   44   1024  44100  25.5us  24.0us  0.00  0.00    0    S16LE 1 44100  + Swingarm"]
        self.assertEqual(pw_top_errors(rows), {"sink_a": 3, "player": 5})
        self.assertEqual(pw_top_driver_quanta(rows), {"sink_a": 1024})

    def test_a_screen_without_the_table_is_an_error(self):
        with self.assertRaises(oracle.HarnessError):
            pw_top_driver_quanta(["Error: failed to connect"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
