# SPDX-License-Identifier: MIT
"""The meter's arithmetic, recomputed independently: the Level of a 10 ms window, rounded step
by step as the program rounds it, and the needle frame the scale gives for a reading.

On import the oracle checks itself against two values pinned by hand and its scale table
against the program's (core/scale.cpp): a harness that computed its expectations wrongly would
pass a wrong program, so it refuses to run at all.
"""

import math
import os
import re
import struct

from .processes import HarnessError

SAMPLE_RATE_HZ = 44100
WINDOW_SAMPLES = 441  # the meter measures the newest 10 ms


class OracleError(HarnessError):
    """The oracle disagrees with its pinned values or with the program's scale table."""


# Lowest reading (VU) at which needle frame i is shown.
SCALE_TABLE = [
    -21.7900, -21.0398, -20.3356, -19.6721, -19.0451, -18.4508, -17.8861, -17.3484, -16.8352,
    -16.3447, -15.8749, -15.4244, -14.9917, -14.5757, -14.1751, -13.7889, -13.4164, -13.0566,
    -12.7089, -12.3725, -12.0468, -11.7313, -11.4254, -11.1287, -10.8407, -10.5611, -10.2893,
    -10.0932, -9.9017, -9.7147, -9.5319, -9.3532, -9.1784, -9.0072, -8.8397, -8.6755, -8.5147,
    -8.3570, -8.2023, -8.0505, -7.9016, -7.7553, -7.6117, -7.4705, -7.3318, -7.1955, -7.0614,
    -6.9295, -6.7998, -6.6721, -6.5464, -6.4226, -6.3007, -6.1806, -6.0623, -5.9457, -5.8308,
    -5.7175, -5.6057, -5.4955, -5.3868, -5.2795, -5.1736, -5.0691, -4.9660, -4.8641, -4.7635,
    -4.6642, -4.5661, -4.4691, -4.3733, -4.2787, -4.1851, -4.0926, -4.0012, -3.9108, -3.8213,
    -3.7329, -3.6455, -3.5589, -3.4733, -3.3886, -3.3048, -3.2218, -3.1397, -3.0584, -2.9779,
    -2.8983, -2.8194, -2.7412, -2.6639, -2.5872, -2.5113, -2.4361, -2.3616, -2.2877, -2.2146,
    -2.1421, -2.0702, -1.9990, -1.9284, -1.8584, -1.7890, -1.7202, -1.6520, -1.5844, -1.5173,
    -1.4508, -1.3849, -1.3194, -1.2545, -1.1901, -1.1263, -1.0629, -1.000009, -0.9376, -0.8757,
    -0.8143, -0.7533, -0.6928, -0.6327, -0.5731, -0.5139, -0.4552, -0.3968, -0.3389, -0.2815,
    -0.2244, -0.1677, -0.1114, -0.0555, 0.0000, 0.0586, 0.1168, 0.1745, 0.2319, 0.2890, 0.3456,
    0.4019, 0.4578, 0.5133, 0.5685, 0.6233, 0.6778, 0.7319, 0.7857, 0.8392, 0.8923, 0.9451,
    0.9975, 1.0497, 1.1015, 1.1530, 1.2043, 1.2552, 1.3058, 1.3561, 1.4061, 1.4558, 1.5053,
    1.5544, 1.6033, 1.6519, 1.7002, 1.7483, 1.7961, 1.8436, 1.8908, 1.9378, 1.9846, 2.0310,
    2.0773, 2.1233, 2.1690, 2.2145, 2.2597, 2.3048, 2.3495, 2.3941, 2.4384, 2.4825, 2.5264,
    2.5700, 2.6134, 2.6566, 2.6996, 2.7424, 2.7849, 2.8273, 2.8694, 2.9113, 2.9530, 2.9946,
]
NEEDLE_FRAME_COUNT = 193
EXACT_TABLE_ENTRIES = {131}  # the others are known to four decimals only
TABLE_PRECISION = 0.00006

# Levels worked out by hand from the rounding steps (dBFS) and how near the oracle must come.
PINNED_UNIT_SQUARE_DB = -87.29844      # every sample +1 or -1: 20 log10(1.414213 / 32767)
PINNED_FULL_SCALE_SQUARE_DB = 3.01030  # every sample +32767 or -32767
PINNED_TOLERANCE_DB = 5e-6

PROGRAM_SCALE_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                    os.pardir, os.pardir, "core", "scale.cpp")


def f32(x):
    """x rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def sine_peak(db):
    return 32767.0 * 10.0 ** (db / 20.0)


def sine_samples(db, count, hz=1000.0, start=0, rate=SAMPLE_RATE_HZ):
    """Samples start..start+count-1 of tone_writer's `sine <db> <hz>` (at `rate` Hz: the same
    sine sampled at another rate)."""
    peak = sine_peak(db)
    out = []
    for n in range(start, start + count):
        v = peak * math.sin(2.0 * math.pi * hz * n / rate)
        r = int(math.floor(abs(v) + 0.5))
        out.append(max(-32768, min(32767, r if v >= 0 else -r)))
    return out


def measure_level(samples):
    """The Level in dBFS of a 10 ms window, rounded step by step as the meter rounds it."""
    total = 0.0
    for s in samples:
        total = f32(total + float(s) * float(s))
    mean = f32(total / f32(float(len(samples))))
    if mean < 1.0:
        return -90.0
    rms = f32(math.sqrt(mean))
    a = f32(rms / 32767.0 * f32(1.414213))
    g = f32(math.log10(a))
    return f32(20.0 * g)


def scale_frame(reading):
    """The needle frame the scale shows for a reading (VU); raises when the reading lies too
    close to an entry known only to four decimals to decide."""
    frame = 0
    for i, entry in enumerate(SCALE_TABLE):
        if i not in EXACT_TABLE_ENTRIES and abs(reading - entry) < TABLE_PRECISION:
            raise OracleError(f"reading {reading} too close to scale entry {i} ({entry})")
        if f32(entry) <= reading:
            frame = i
    return frame


def expected_sine_frames(db, k, hz=1000.0):
    """Every frame the scale can show for `sine <db> <hz>` at calibration k: the meter's window
    may start at any sample, so every window position within one repeat of the tone counts."""
    period = SAMPLE_RATE_HZ
    for n in range(1, SAMPLE_RATE_HZ + 1):  # samples after which the tone repeats exactly
        if abs(hz * n / SAMPLE_RATE_HZ - round(hz * n / SAMPLE_RATE_HZ)) < 1e-12:
            period = n
            break
    samples = sine_samples(db, period + WINDOW_SAMPLES, hz)
    frames = set()
    for start in range(period):
        level = measure_level(samples[start:start + WINDOW_SAMPLES])
        frames.add(scale_frame(f32(level + float(k))))
    return frames


# --- the oracle's own checks ---------------------------------------------------------------

def square_wave(amplitude, count=WINDOW_SAMPLES):
    return [amplitude if n % 2 == 0 else -amplitude for n in range(count)]


def check_pinned_levels():
    """The two hand-worked levels; raises OracleError naming the one that is off."""
    for what, samples, pinned in (
            ("every sample +1 or -1", square_wave(1), PINNED_UNIT_SQUARE_DB),
            ("a full-scale square wave", square_wave(32767), PINNED_FULL_SCALE_SQUARE_DB)):
        level = measure_level(samples)
        if abs(level - pinned) > PINNED_TOLERANCE_DB:
            raise OracleError(f"the oracle gives {level!r} dBFS for {what}, not {pinned}")


def parse_scale_table(source_text):
    """The entries of `ScaleTable` in the program's C++ source, as written."""
    m = re.search(r"\bScaleTable\s*\[[^\]]*\]\s*=\s*\{(.*?)\};", source_text, re.S)
    if not m:
        raise OracleError("no ScaleTable initialiser in the program's scale source")
    body = re.sub(r"/\*.*?\*/|//[^\n]*", "", m.group(1), flags=re.S)
    entries = [e.strip() for e in body.split(",") if e.strip()]
    values = []
    for e in entries:
        if not re.fullmatch(r"[-+]?\d+(\.\d*)?([eE][-+]?\d+)?[fF]?", e):
            raise OracleError(f"scale entry {len(values)} is not a plain number: {e!r}")
        values.append(float(e.rstrip("fF")))
    return values


def compare_scale_tables(program, oracle=SCALE_TABLE):
    """Raises OracleError naming the first entry where the two tables differ as floats."""
    if len(program) != len(oracle):
        raise OracleError(f"the program's scale has {len(program)} entries, the oracle's "
                          f"{len(oracle)}")
    for i, (p, o) in enumerate(zip(program, oracle)):
        if f32(p) != f32(o):
            raise OracleError(f"scale entry {i}: the program has {p}, the oracle {o}")


def check_scale_table(path=PROGRAM_SCALE_SOURCE):
    try:
        with open(path) as f:
            text = f.read()
    except OSError as e:
        raise OracleError(f"cannot read the program's scale table at {path}: {e}") from e
    compare_scale_tables(parse_scale_table(text))


def check_self():
    if len(SCALE_TABLE) != NEEDLE_FRAME_COUNT:
        raise OracleError(f"the oracle's scale has {len(SCALE_TABLE)} entries")
    check_pinned_levels()
    check_scale_table()


check_self()
