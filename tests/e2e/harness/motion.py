# SPDX-License-Identifier: MIT
"""The needle's movement over time, from watched (time, frame) samples: where it settles, how
it rises onto a tone and falls back to rest."""

SETTLE_S = 0.3  # a frame held this long counts as where the needle rests
TICK_S = 0.010


def settled_frames_allowed(targets):
    """Frames a needle resting on readings that flicker among `targets` may show: the targets,
    and one below the lowest (a 2-frame fall from one above overshoots by one for a tick)."""
    lo, hi = min(targets), max(targets)
    return set(range(max(0, lo - 1), hi + 1)) if hi - lo <= 2 else set(targets) | {lo - 1}


def settled_frame(samples, allowed, hold_s=SETTLE_S):
    """Time and index of the first sample from which every later sample, for at least hold_s,
    lies in `allowed`."""
    for i, (t, f) in enumerate(samples):
        if f in allowed and all(g in allowed for _, g in samples[i:]) \
                and samples[-1][0] - t >= hold_s:
            return t, i
    return None, None


def watch_after(session, wid, duration_ms, start):
    """Watches the window's needle for duration_ms while start() (which returns the time its
    signal began) runs once the watch is sampling; returns that time and the samples from it
    on."""
    watch = session.start_watch(wid, duration_ms)
    t_start = start()
    return t_start, [s for s in watch.result() if s[0] >= t_start]


def check_rise(samples, t_tone, targets, max_rise_s, max_start_s=None, check_tick_steps=False):
    """The needle's rise in `samples` (watched from t_tone, when the tone began): the picture
    is whole throughout, the needle moves (within max_start_s of the tone, when given), climbs
    without falling back or overshooting onto the frames `targets` allow, in 0.28 s to
    max_rise_s from its first move, and with check_tick_steps by no more than 4 frames a tick
    between any two looks."""
    allowed = settled_frames_allowed(targets)
    assert all(f is not None for _, f in samples), "the meter picture was not intact throughout"
    moving = [(t, f) for t, f in samples if f > 0]
    assert moving, f"the needle never moved: {samples[-5:]}"
    t_start = moving[0][0]
    t_settled, i_settled = settled_frame(samples, allowed)
    assert t_settled is not None, f"never settled on {sorted(targets)}: last {samples[-5:]}"
    rise = [f for _, f in samples[:i_settled + 1]]
    assert rise == sorted(rise), f"the needle fell while rising: {rise}"
    assert max(f for _, f in samples) <= max(targets), "the needle overshot"
    if max_start_s is not None:
        assert t_start - t_tone < max_start_s, \
            f"the needle started {t_start - t_tone:.3f} s after the tone"
    if check_tick_steps:
        # Between two looks t apart, 4 per whole tick in t and 8 more for the ticks cut at
        # either end.
        rising = samples[:i_settled + 1]
        for (t1, f1), (t2, f2) in zip(rising, rising[1:]):
            limit = 4 * (int((t2 - t1) / TICK_S) + 2)
            assert f2 - f1 <= limit, f"the needle rose {f2 - f1} frames in {t2 - t1:.3f} s"
    # 131 frames at 4 a tick take 33 ticks of 10 ms.
    rise_s = t_settled - t_start
    assert 0.28 <= rise_s <= max_rise_s, \
        f"rise to {rise[-1]} took {rise_s:.3f} s, not about 0.33 s"


def check_fall(samples, targets, max_fall_s):
    """The needle's fall in `samples` (watched from when the tone stopped) from the frames
    `targets` to rest: about 130 frames at 2 a tick, 65 ticks, so 0.55 s to max_fall_s."""
    falling = [(t, f) for t, f in samples if f is not None and f < min(targets) - 1]
    t_rest, _ = settled_frame(samples, {0}, hold_s=0.2)
    assert falling and t_rest is not None, f"the needle did not fall to rest: {samples[-5:]}"
    fall_s = t_rest - falling[0][0]
    assert 0.55 <= fall_s <= max_fall_s, \
        f"the fall to rest took {fall_s:.3f} s, not about 0.65 s"
