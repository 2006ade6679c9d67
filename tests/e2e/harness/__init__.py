# SPDX-License-Identifier: MIT
"""End-to-end harness: a private desktop and audio server for running the meter from outside.

A Session starts, each on private sockets under its own temporary directory, Xvfb, openbox
and (optionally) an audio server, PulseAudio or a headless PipeWire graph, with pipe sources
that carry exact tones; and offers what the scenarios need: start programs, list windows,
identify the needle frame (tools/frame_probe), drive the mouse and keyboard (xdotool), read the
clipboard (xclip) and window properties (xprop), plug and unplug monitors (xrandr), kill and
restart the audio server, load and unload sources, read the PipeWire graph.

  processes  started processes (stopped by PID), commands, waits that poll
  oracle     the meter's level arithmetic and scale, recomputed; checks itself on import
  motion     the needle's rise, fall and resting frame over time
  pictures   windows, screenshots, watched frames, menus read from their pictures
  meter      a running meter program seen from outside; the Linux settings file
  audio      the audio servers, pipe sources, sinks and players
  session    the Session and the scenario runner

Python 3 standard library only.
"""

from .audio import (PIPEWIRE_QUANTUM, REOPEN_WITHIN_S, SERVERS, NullSink, PipeSource,  # noqa: F401
                    PipeWireGraph, Player, PulseAudioServer, RefusingListener, ToneWriter)
from .meter import MeterProcess, SETTING_NAMES, read_settings_file, title_for  # noqa: F401
from .motion import (SETTLE_S, check_fall, check_rise, settled_frame,  # noqa: F401
                     settled_frames_allowed, watch_after)
from .oracle import (SAMPLE_RATE_HZ, SCALE_TABLE, WINDOW_SAMPLES, OracleError,  # noqa: F401
                     expected_sine_frames, f32, measure_level, scale_frame, sine_peak,
                     sine_samples)
from .pictures import (MARK_MIN_PIXELS, FrameWatch, Image, MenuRow, WindowInfo,  # noqa: F401
                       analyze_menu, marked_items, menu_items, menu_layout, parse_watch,
                       parse_windows)
from .processes import (COMMAND_TIMEOUT_S, DEFAULT_TIMEOUT_S, SKIP_EXIT_CODE,  # noqa: F401
                        HarnessError, Proc, ScenarioSkipped, assert_holds, run, wait_exit_or_kill, wait_stable, wait_until)
from .session import SCREEN, Session, run_in_session, run_scenario, scenarios_for  # noqa: F401
