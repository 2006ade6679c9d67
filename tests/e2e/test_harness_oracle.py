#!/usr/bin/python3
"""The harness's own oracle: the checks it runs on import must catch a scale table that has
drifted from the program's and arithmetic that no longer gives the pinned levels; and the
program's table, parsed from its source, must be the one the oracle holds."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import oracle  # noqa: E402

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
