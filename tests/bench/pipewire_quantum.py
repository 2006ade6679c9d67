#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What a level meter costs a PipeWire desktop's audio graph: the graph's running quantum and
the CPU of the graph's processes while a player plays a tone.

Starts a private, headless PipeWire graph (pipewire, wireplumber, pipewire-pulse; no D-Bus, no
systemd, everything under one temporary directory) at --rate Hz with the stock quantum
settings (default 1024 frames, max-quantum 2048; --max-quantum changes the latter), a null sink that is the default sink and
whose monitor is the default source, and a player (paplay) playing a tone to it. Then, for
each row, for --seconds:

  none       nothing records;
  meter      the Linux program (--meter, offscreen), recording the default source;
  pavumeter  `pavumeter --record` on a private Xvfb display, recording the default source.

Each row reports the running quantum of the null sink's driver (the QUANT column of pw-top,
read after the CPU window so that the profiler it enables does not count), the node.latency the
recorder asked for (pw-dump), and the CPU of pipewire, pipewire-pulse and the player (utime +
stime from /proc, percent of one core) with their sum, and the recorder's own CPU.

usage: pipewire_quantum.py --meter BUILD/app/swingarm [--seconds 15] [--rate 48000]
                           [--max-quantum 2048] [--rows none,meter,pavumeter] [--keep]

Python 3 standard library only. Every process it starts is stopped by its own PID.
"""

import argparse
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness.audio import (WIREPLUMBER_BLUETOOTH, WIREPLUMBER_MAIN,  # noqa: E402
                           pw_top_driver_quanta)
from harness.processes import HarnessError  # noqa: E402
from harness.terminal import last_screen  # noqa: E402
from process_bench import cpu_seconds  # noqa: E402

SINK = "quantum_null"
TONE_HZ = 440.0
TONE_AMPLITUDE = 8000
SETTLE_S = 3.0          # after a recorder starts, before the CPU window opens
TOP_SECONDS = 3         # how long pw-top runs to show the quantum
START_TIMEOUT_S = 10.0
STOP_TIMEOUT_S = 3.0


class BenchError(Exception):
    pass


class Graph:
    """The private graph and everything else this script starts, stopped by PID."""

    def __init__(self, root, rate, max_quantum):
        self.root = root
        self.rate = rate
        self.max_quantum = max_quantum
        self.procs = []  # (name, Popen), in start order
        self.env = dict(os.environ)
        for name in ("DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        run = os.path.join(root, "run")
        self.env.update({
            "XDG_RUNTIME_DIR": run,
            "PIPEWIRE_RUNTIME_DIR": run,
            "PULSE_RUNTIME_PATH": os.path.join(run, "pulse"),
            "PULSE_SERVER": "unix:" + os.path.join(run, "pulse", "native"),
            "XDG_CONFIG_HOME": os.path.join(root, "cfg"),
            "XDG_STATE_HOME": os.path.join(root, "state"),
            "HOME": os.path.join(root, "home"),
            "DISABLE_RTKIT": "1",
            "PIPEWIRE_LOG_SYSTEMD": "false",
            "LC_ALL": "C",
        })

    # -- processes -------------------------------------------------------------------------

    def start(self, name, argv, env=None, **kwargs):
        log = open(os.path.join(self.root, "log", name + ".log"), "wb")
        proc = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        log.close()
        self.procs.append((name, proc))
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs = [(n, p) for n, p in self.procs if p is not proc]

    def stop_all(self):
        for _, proc in reversed(list(self.procs)):
            self.stop(proc)

    def run(self, argv, timeout=10.0, env=None):
        r = subprocess.run(argv, env=env or self.env, capture_output=True, text=True,
                           timeout=timeout)
        if r.returncode != 0:
            raise BenchError(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
        return r.stdout

    # -- the graph -------------------------------------------------------------------------

    def write_config(self):
        for sub in ("run/pulse", "cfg/pipewire/pipewire.conf.d", "cfg/pipewire/pipewire-pulse.conf.d",
                    "cfg/wireplumber/main.lua.d", "cfg/wireplumber/bluetooth.lua.d", "state",
                    "home", "log", "meter-config"):
            os.makedirs(os.path.join(self.root, sub), exist_ok=True)
        os.chmod(os.path.join(self.root, "run"), 0o700)
        os.chmod(os.path.join(self.root, "run", "pulse"), 0o700)
        with open(os.path.join(self.root, "cfg/pipewire/pipewire.conf.d/10-headless.conf"), "w") as f:
            f.write("context.properties = {\n"
                    "    support.dbus = false\n"
                    f"    default.clock.rate = {self.rate}\n"
                    f"    default.clock.allowed-rates = [ {self.rate} ]\n"
                    "    default.clock.quantum = 1024\n"
                    f"    default.clock.max-quantum = {self.max_quantum}\n"
                    "}\n")
        with open(os.path.join(self.root, "cfg/pipewire/pipewire-pulse.conf.d/10-headless.conf"), "w") as f:
            f.write("context.properties = {\n    support.dbus = false\n}\n")
        # WirePlumber 0.4 without D-Bus, as the end-to-end tests' graph runs it.
        with open(os.path.join(self.root, "cfg/wireplumber/main.lua.d/90-enable-all.lua"), "w") as f:
            f.write(WIREPLUMBER_MAIN)
        with open(os.path.join(self.root, "cfg/wireplumber/bluetooth.lua.d/90-enable-all.lua"), "w") as f:
            f.write(WIREPLUMBER_BLUETOOTH)

    def wait_until(self, done, what, timeout=START_TIMEOUT_S):
        deadline = time.monotonic() + timeout
        while not done():
            for name, proc in self.procs:
                if proc.poll() is not None:
                    raise BenchError(f"{name} exited ({proc.returncode}) while waiting for {what}")
            if time.monotonic() > deadline:
                raise BenchError(f"timed out waiting for {what}")
            time.sleep(0.05)

    def start_graph(self):
        self.write_config()
        run = self.env["XDG_RUNTIME_DIR"]
        self.pipewire = self.start("pipewire", ["pipewire"])
        self.wait_until(lambda: os.path.exists(os.path.join(run, "pipewire-0")), "pipewire")
        self.wireplumber = self.start("wireplumber", ["wireplumber"])
        self.pulse = self.start("pipewire-pulse", ["pipewire-pulse"])
        self.wait_until(lambda: os.path.exists(os.path.join(run, "pulse", "native")),
                        "pipewire-pulse")

        def wireplumber_up():
            r = subprocess.run(["pw-cli", "ls", "Client"], env=self.env, capture_output=True,
                               text=True, timeout=5)
            return "WirePlumber" in r.stdout
        self.wait_until(wireplumber_up, "wireplumber")
        self.run(["pactl", "load-module", "module-null-sink", f"sink_name={SINK}"])
        self.run(["pactl", "set-default-sink", SINK])
        self.run(["pactl", "set-default-source", SINK + ".monitor"])
        self.server_name = re.search(r"Server Name: (.*)", self.run(["pactl", "info"])).group(1)

    def start_player(self, seconds):
        tone = os.path.join(self.root, "tone.wav")
        frames = int(self.rate * seconds)
        with wave.open(tone, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(self.rate)
            period = bytearray()
            # A whole number of periods per second, so that one second repeats seamlessly.
            for i in range(self.rate):
                v = int(TONE_AMPLITUDE * math.sin(2 * math.pi * TONE_HZ * i / self.rate))
                period += struct.pack("<hh", v, v)
            for _ in range(frames // self.rate + 1):
                w.writeframes(bytes(period))
        self.player = self.start("paplay", ["paplay", f"--device={SINK}", tone])
        self.wait_until(lambda: self.node_named("paplay") is not None, "the player's stream")

    # -- what the graph shows --------------------------------------------------------------

    def dump(self):
        return json.loads(self.run(["pw-dump"], timeout=10))

    def node_named(self, application):
        for obj in self.dump():
            props = obj.get("info", {}).get("props", {}) or {}
            if obj.get("type", "").endswith(":Node") and props.get("application.name") == application:
                return props
        return None

    def driver_quantum(self):
        """The QUANT column of the null sink's driver row in pw-top's last screen."""
        return pw_top_driver_quanta(last_screen("pw-top", self.env, TOP_SECONDS)).get(SINK)


def start_xvfb(graph):
    read_end, write_end = os.pipe()
    proc = graph.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                                "-screen", "0", "640x480x24"], pass_fds=(write_end,))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + START_TIMEOUT_S
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline or proc.poll() is not None:
            raise BenchError("Xvfb did not start")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise BenchError("Xvfb did not say its display")
        number += chunk
    os.close(read_end)
    return proc, ":" + number.decode().strip()


def start_recorder(graph, row, meter):
    """The recorder of `row` (None for none) and the application name of its stream."""
    if row == "none":
        return None, None
    if row == "meter":
        env = dict(graph.env, QT_QPA_PLATFORM="offscreen", SWINGARM_DEBUG="1",
                   XDG_CONFIG_HOME=os.path.join(graph.root, "meter-config"))
        return graph.start("meter", [meter], env=env), "Swingarm"
    if row == "pavumeter":
        _, display = start_xvfb(graph)
        env = dict(graph.env, DISPLAY=display)
        return graph.start("pavumeter", ["pavumeter", "--record"], env=env), "PulseAudio Volume Meter"
    raise BenchError(f"unknown row {row}")


def measure_row(graph, row, meter, seconds):
    recorder, application = start_recorder(graph, row, meter)
    latency = "-"
    if application is not None:
        graph.wait_until(lambda: graph.node_named(application) is not None,
                         f"the stream of {row}")
        latency = graph.node_named(application).get("node.latency", "-")
    time.sleep(SETTLE_S)  # a fixed warm-up before a measuring window, not before a check
    watched = {"pipewire": graph.pipewire.pid, "pipewire-pulse": graph.pulse.pid,
               "player": graph.player.pid}
    if recorder is not None:
        watched["recorder"] = recorder.pid
    before = {name: cpu_seconds(pid) for name, pid in watched.items()}
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    cpu = {name: 100.0 * (cpu_seconds(pid) - before[name]) / wall
           for name, pid in watched.items()}
    quantum = graph.driver_quantum()
    granted = "-"
    if row == "meter":
        with open(os.path.join(graph.root, "log", "meter.log"), errors="replace") as f:
            found = re.findall(r"granted fragsize (\d+) bytes", f.read())
        granted = found[-1] + " bytes" if found else "?"
    for name, proc in list(graph.procs):
        if name in ("meter", "pavumeter", "Xvfb"):
            graph.stop(proc)
    graph.wait_until(lambda: application is None or graph.node_named(application) is None,
                     f"the stream of {row} to go")
    return {"row": row, "quantum": quantum, "latency": latency, "cpu": cpu, "granted": granted}


def print_table(graph, results, seconds):
    print(f"PipeWire graph at {graph.rate} Hz ({graph.server_name}), default quantum 1024, "
          f"max-quantum {graph.max_quantum}; paplay playing a tone to a null sink; "
          f"{seconds:.0f} s per row.")
    print()
    print("| recorder | its node.latency | driver quantum | pipewire | pipewire-pulse | player "
          "| graph total | recorder itself |")
    print("|---|---|---|---|---|---|---|---|")
    notes = [f"the meter's granted fragsize: {r['granted']}" for r in results
             if r["granted"] != "-"]
    for r in results:
        c = r["cpu"]
        total = c["pipewire"] + c["pipewire-pulse"] + c["player"]
        own = f"{c['recorder']:.2f} %" if "recorder" in c else "-"
        print(f"| {r['row']} | {r['latency']} | {r['quantum']} | {c['pipewire']:.2f} % "
              f"| {c['pipewire-pulse']:.2f} % | {c['player']:.2f} % | {total:.2f} % | {own} |")
    for note in notes:
        print()
        print(note)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--meter", required=True, help="the built Linux program")
    parser.add_argument("--seconds", type=float, default=15.0)
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--max-quantum", type=int, default=2048)
    parser.add_argument("--rows", default="none,meter,pavumeter")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    for tool in ("pipewire", "wireplumber", "pipewire-pulse", "pw-top", "pw-dump", "pw-cli",
                 "pactl", "paplay", "script"):
        if shutil.which(tool) is None:
            raise BenchError(f"{tool} is not installed")
    rows = args.rows.split(",")
    if "pavumeter" in rows and (shutil.which("pavumeter") is None or shutil.which("Xvfb") is None):
        raise BenchError("the pavumeter row needs pavumeter and Xvfb")

    root = tempfile.mkdtemp(prefix="swingarm-pw-quantum-")
    graph = Graph(root, args.rate, args.max_quantum)
    try:
        graph.start_graph()
        graph.start_player(len(rows) * (args.seconds + SETTLE_S + TOP_SECONDS + 10) + 30)
        results = [measure_row(graph, row, os.path.abspath(args.meter), args.seconds)
                   for row in rows]
    finally:
        graph.stop_all()
        if args.keep:
            print(f"kept {root}", file=sys.stderr)
        else:
            shutil.rmtree(root, ignore_errors=True)
    print_table(graph, results, args.seconds)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (BenchError, HarnessError) as e:
        print(f"pipewire_quantum: {e}", file=sys.stderr)
        sys.exit(1)
