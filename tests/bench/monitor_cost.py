#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What metering a sink's monitor costs the sink and its audio server, on PulseAudio and on a
PipeWire graph.

A private server (the end-to-end harness's: PulseAudio, or PipeWire with pipewire-pulse), a
null sink at --rate Hz in stereo, and a player playing a 1 kHz tone to it at the player's own
default latency (paplay on PulseAudio, which asks for 2 s; pw-play on PipeWire, 100 ms). Then,
for each row, for --seconds after a settling time:

  none      nothing records;
  named     the meter (--meter) on the sink's monitor, chosen by its device number;
  default   the meter on the server's default source, which is the sink's monitor;
  parec     `parec --latency-msec=10` on the monitor, a recorder asking 10 ms, for comparison.

Each row reports the sink's latency as pactl lists it (the current latency and the configured
one), on PipeWire the quantum of the graph's driver (pw-top), and the CPU of the server's
processes, the player and the recorder (their threads' run time, percent of one core).

usage: monitor_cost.py --meter BUILD/app/swingarm --tools BUILD/tools
                       [--server pulseaudio|pipewire] [--seconds 15] [--rate 48000]
                       [--rows none,named,default,parec]

Every process it starts is stopped by its own PID (the harness's sessions do).
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from process_bench import CpuMeter  # noqa: E402

SINK = ("cost_speakers", "Cost Speakers")
TONE_DB = -14
SETTLE_S = 3.0  # after a recorder starts, before the CPU window opens


def server_processes(session):
    audio = session.audio
    if session.server_kind == "pipewire":
        return {"pipewire": audio.pipewire.pid, "pipewire-pulse": audio.pulse.pid}
    return {"pulseaudio": audio.proc.pid}


def sink_latency_ms(session, name):
    sinks = json.loads(session.pactl("--format=json", "list", "sinks") or "[]")
    latency = next(s for s in sinks if s["name"] == name).get("latency", {})
    return latency.get("actual", 0) / 1000.0, latency.get("configured", 0) / 1000.0


def start_recorder(session, row, meter, sink):
    index = 1 + [n for _, n in session.server_sources()].index(sink.monitor)
    config = os.path.join(session.config_dir, "Quillon")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Swingarm3.conf"), "w") as f:
        f.write(f"[General]\ndevice={index if row == 'named' else 0}\n")
    if row in ("named", "default"):
        proc = session.spawn("meter", [meter])
        session.wait_capture_stream(sink.monitor, "the meter recording the monitor")
        return proc
    if row == "parec":
        return session.spawn("parec", ["parec", "--raw", "--latency-msec=10",
                                       f"--device={sink.monitor}", "/dev/null"])
    return None


def measure_row(session, row, meter, sink, seconds):
    recorder = start_recorder(session, row, meter, sink)
    time.sleep(SETTLE_S)  # a fixed warm-up before a measuring window, not before a check
    watched = dict(server_processes(session), player=session.cost_player.proc.pid)
    if recorder is not None:
        watched["recorder"] = recorder.pid
    meters = {name: CpuMeter([pid]) for name, pid in watched.items()}
    for meter_of_one in meters.values():
        meter_of_one.start()
    time.sleep(seconds)
    for meter_of_one in meters.values():
        meter_of_one.stop()
    cpu = {name: meter_of_one.percent() for name, meter_of_one in meters.items()}
    latency = sink_latency_ms(session, sink.name)
    quantum = "-"
    if session.server_kind == "pipewire":
        quantum = session.audio.driver_quanta().get(sink.name, "?")
    if recorder is not None:
        recorder.stop()
        session.forget(recorder)
        harness.wait_until(lambda: not session.capture_streams(), harness.DEFAULT_TIMEOUT_S,
                           "the recorder's stream to go")
    return {"row": row, "latency": latency, "quantum": quantum, "cpu": cpu}


def print_table(session, rate, results, seconds):
    servers = list(server_processes(session))
    print(f"{session.server_name()}; null sink at {rate} Hz stereo; the player at its default "
          f"latency; {seconds:.0f} s per row.")
    print()
    print("| recorder | sink latency (configured) | driver quantum | "
          + " | ".join(servers) + " | player | recorder itself |")
    print("|---|---|---|" + "---|" * (len(servers) + 2))
    for r in results:
        c = r["cpu"]
        actual, configured = r["latency"]
        # pipewire-pulse reports no latency for a null sink: its quantum tells instead.
        latency = f"{actual:.1f} ms ({configured:.1f} ms)" if configured else "not reported"
        own = f"{c['recorder']:.2f} %" if "recorder" in c else "-"
        print(f"| {r['row']} | {latency} | {r['quantum']} | "
              + " | ".join(f"{c[s]:.2f} %" for s in servers)
              + f" | {c['player']:.2f} % | {own} |")


def measure(session, args):
    if session.server_kind == "pulseaudio":
        session.audio.drain_latency_ms = None
    sink = session.add_sink(*SINK, rate=args.rate, channels=2)
    session.pactl("set-default-source", sink.monitor)
    rows = args.rows.split(",")
    length_s = len(rows) * (args.seconds + SETTLE_S + 10) + 30
    tone = session.tone_file("tone", [(TONE_DB, length_s)], args.rate, 2)
    session.cost_player = session.play_file("player", sink.name, tone)
    session.cost_player.wait_playing()
    results = [measure_row(session, row, os.path.abspath(args.meter), sink, args.seconds)
               for row in rows]
    print_table(session, args.rate, results, args.seconds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--meter", required=True, help="the built Linux program")
    parser.add_argument("--tools", required=True, help="where frame_probe and tone_writer are")
    parser.add_argument("--server", choices=harness.SERVERS, default="pulseaudio")
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--rows", default="none,named,default,parec")
    args = parser.parse_args()
    graph_rate = args.rate if args.server == "pipewire" else harness.SAMPLE_RATE_HZ
    session = harness.Session("monitor-cost", args.tools, sources=(), server=args.server,
                              graph_rate=graph_rate)
    harness.run_in_session(session, "monitor-cost", lambda s: measure(s, args))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (harness.HarnessError, AssertionError) as e:
        print(f"monitor_cost: {e}", file=sys.stderr)
        sys.exit(1)
