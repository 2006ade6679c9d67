# SPDX-License-Identifier: MIT
"""Private audio servers for one scenario, and the exact signals fed into them.

Two servers speak the PulseAudio protocol to the programs under test:
  - PulseAudioServer: a pulseaudio daemon with a null sink;
  - PipeWireGraph: a headless PipeWire graph (pipewire, wireplumber, pipewire-pulse) with no
    D-Bus and no systemd user session, its clock at the test sources' rate so that samples
    pass through unchanged.
Each lives in its own folder under the session's directory, so several run side by side.
Sources are module-pipe-source instances fed by tools/tone_writer (real-time paced exact
samples) and drained by a parecord, so their fifo never stalls while no one else records.
"""

import json
import os
import select
import signal
import socket
import struct
import threading
import time
import wave

from .oracle import SAMPLE_RATE_HZ, sine_samples
from .processes import DEFAULT_TIMEOUT_S, HarnessError, run, wait_until
from .terminal import last_screen

SERVERS = ("pulseaudio", "pipewire")
REOPEN_WITHIN_S = 0.5  # a command that reopens the capture stream has done so by then
PIPEWIRE_QUANTUM = 1024  # frames: the graph's default and largest quantum


class PulseAudioServer:
    """A pulseaudio daemon on a private socket."""

    name = "pulseaudio"
    drain_latency_ms = 20
    source_props = ""

    def __init__(self, session):
        self.session = session
        self.dir = os.path.join(session.tmp, "pulse")
        os.makedirs(self.dir, mode=0o700)
        self.socket = os.path.join(self.dir, "native")
        self.proc = None

    def client_env(self):
        return {"PULSE_SERVER": f"unix:{self.socket}"}

    def running(self):
        return self.proc is not None and self.proc.alive()

    def start(self):
        if self.running():
            raise HarnessError("audio server already running")
        conf = os.path.join(self.dir, "server.pa")
        with open(conf, "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 "
                    f"socket={self.socket}\n"
                    "load-module module-null-sink\n")
        # Each source costs the server a few descriptors: room for a desktop's worth and more
        # (its own default of 256 ends near sixty).
        daemon_conf = os.path.join(self.dir, "daemon.conf")
        with open(daemon_conf, "w") as f:
            f.write("rlimit-nofile = 4096\n")
        if os.path.exists(self.socket):
            os.unlink(self.socket)  # left by a killed server
        env = dict(self.session.env)
        env.update({"PULSE_RUNTIME_PATH": os.path.join(self.dir, "runtime"),
                    "PULSE_STATE_PATH": os.path.join(self.dir, "state"),
                    "PULSE_CONFIG": daemon_conf})
        self.proc = self.session.spawn("pulseaudio", [
            "pulseaudio", "--system=false", "--exit-idle-time=-1", "--daemonize=no", "-n",
            "-F", conf, "--use-pid-file=no", "--realtime=no", "--high-priority=no",
            "--log-target=stderr", "--log-level=notice"], env=env)
        wait_server_answers(self.session, self.proc)

    def kill(self, sig=signal.SIGKILL):
        """Ends the server abruptly (its clients lose the connection)."""
        if self.proc is None:
            return
        end_process(self.session, self.proc, sig)
        self.proc = None


def check_alive(proc):
    """True while `proc` runs; an error with its log's tail once it has ended."""
    if not proc.alive():
        raise HarnessError(f"{proc.name} ended:\n{proc.log_tail()}")
    return True


def end_process(session, proc, sig):
    """Sends `sig` to `proc`, waits for it to end and forgets it."""
    proc.signal(sig)
    proc.wait(timeout=DEFAULT_TIMEOUT_S)
    session.forget(proc)


def wait_server_answers(session, proc):
    def ready():
        return check_alive(proc) and run(["pactl", "info"], session.env, check=False,
                                         timeout=5) != ""

    wait_until(ready, DEFAULT_TIMEOUT_S, f"{proc.name} to answer", interval=0.05)


# WirePlumber 0.4's stock configuration exits at once without D-Bus. This one keeps what a
# headless graph needs: metadata, default access (no flatpak portal), default devices and
# streams, roles and suspending idle nodes; no ALSA, v4l2, libcamera, bluez or logind.
WIREPLUMBER_MAIN = """load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
load_script("suspend-node.lua")
"""
WIREPLUMBER_BLUETOOTH = "-- no bluez or logind: both need D-Bus\n"


class PipeWireGraph:
    """pipewire, wireplumber and pipewire-pulse confined to one folder: their runtime, config,
    state and home directories all lie in it, and none of them talks to D-Bus. The clock runs
    at `rate`; at the sources' rate nothing is resampled and samples arrive exactly."""

    name = "pipewire"
    drain_latency_ms = None  # the server's default: a drain must not lower the quantum
    # A pipe source has no clock: the graph lets whichever driver runs drive it, and moves it
    # to a sink once that sink's first client plays. On 0.3.65 a pipe source moved so stops
    # reading its fifo now and then (in about one scenario in ten under load), for good: the
    # writer blocks on the full fifo and every recorder of the source gets silence. A
    # microphone keeps its own device's clock; the sources keep the graph's own dummy driver.
    source_props = " node.group=pipewire.dummy"

    def __init__(self, session, rate=SAMPLE_RATE_HZ):
        self.session = session
        self.rate = rate
        self.dir = os.path.join(session.tmp, "pipewire")
        self.run_dir = os.path.join(self.dir, "run")
        self.pulse_dir = os.path.join(self.run_dir, "pulse")
        self.socket = os.path.join(self.pulse_dir, "native")
        self.core_socket = os.path.join(self.run_dir, "pipewire-0")
        self.config_dir = os.path.join(self.dir, "config")
        for sub in (self.pulse_dir, os.path.join(self.dir, "state"),
                    os.path.join(self.dir, "home")):
            os.makedirs(sub, mode=0o700)
        os.chmod(self.run_dir, 0o700)
        self._write_config()
        self.pipewire = self.wireplumber = self.pulse = None

    def _write_config(self):
        files = {
            "pipewire/pipewire.conf.d/10-headless.conf":
                "context.properties = {\n"
                "    support.dbus = false\n"
                f"    default.clock.rate = {self.rate}\n"
                f"    default.clock.allowed-rates = [ {self.rate} ]\n"
                # At 2048, record streams asking for long fragments get blocks of zeros from
                # the pipe source.
                f"    default.clock.quantum = {PIPEWIRE_QUANTUM}\n"
                f"    default.clock.max-quantum = {PIPEWIRE_QUANTUM}\n"
                "}\n",
            "pipewire/pipewire-pulse.conf.d/10-headless.conf":
                "context.properties = {\n    support.dbus = false\n}\n",
            "wireplumber/main.lua.d/90-enable-all.lua": WIREPLUMBER_MAIN,
            "wireplumber/bluetooth.lua.d/90-enable-all.lua": WIREPLUMBER_BLUETOOTH,
        }
        for relative, text in files.items():
            path = os.path.join(self.config_dir, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def client_env(self):
        """What a client of this graph finds in its environment, as on a PipeWire desktop."""
        return {"PULSE_SERVER": f"unix:{self.socket}", "PIPEWIRE_RUNTIME_DIR": self.run_dir}

    def daemon_env(self):
        env = {k: v for k, v in self.session.env.items()
               if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER")}
        env.update({"XDG_RUNTIME_DIR": self.run_dir, "PIPEWIRE_RUNTIME_DIR": self.run_dir,
                    "PULSE_RUNTIME_PATH": self.pulse_dir, "XDG_CONFIG_HOME": self.config_dir,
                    "XDG_STATE_HOME": os.path.join(self.dir, "state"),
                    "HOME": os.path.join(self.dir, "home"), "DISABLE_RTKIT": "1",
                    "PIPEWIRE_LOG_SYSTEMD": "false"})
        return env

    def running(self):
        return self.pulse is not None and self.pulse.alive()

    def graph_running(self):
        return self.pipewire is not None and self.pipewire.alive()

    def start(self):
        if not self.graph_running():
            self.start_graph()
        self.start_pulse()

    def start_graph(self):
        """pipewire, then wireplumber once pipewire listens; returns when wireplumber has
        joined the graph."""
        if self.graph_running():
            raise HarnessError("pipewire already running")
        for stale in (self.core_socket, self.core_socket + ".lock"):
            if os.path.exists(stale):
                os.unlink(stale)
        self.pipewire = self.session.spawn("pipewire", ["pipewire"], env=self.daemon_env())
        wait_until(lambda: check_alive(self.pipewire) and os.path.exists(self.core_socket),
                   DEFAULT_TIMEOUT_S, "pipewire to listen", interval=0.02)
        self.wireplumber = self.session.spawn("wireplumber", ["wireplumber"],
                                              env=self.daemon_env())
        wait_until(lambda: check_alive(self.wireplumber) and "WirePlumber" in
                   self.pw_cli("ls", "Client"), DEFAULT_TIMEOUT_S,
                   "wireplumber to join the graph", interval=0.05)

    def start_pulse(self):
        if self.running():
            raise HarnessError("pipewire-pulse already running")
        if os.path.exists(self.socket):
            os.unlink(self.socket)  # left by a killed server
        self.pulse = self.session.spawn("pipewire-pulse", ["pipewire-pulse"],
                                        env=self.daemon_env())
        wait_server_answers(self.session, self.pulse)

    def kill(self, sig=signal.SIGKILL):
        """Ends pipewire-pulse, the server the programs talk to; the graph runs on."""
        if self.pulse is None:
            return
        end_process(self.session, self.pulse, sig)
        self.pulse = None

    def kill_graph(self, sig=signal.SIGKILL):
        """Ends pipewire; wireplumber ends with it. pipewire-pulse lives on and refuses
        clients until the graph is back, and then has lost every module loaded into it."""
        self.pipewire.signal(sig)
        self.pipewire.wait(timeout=DEFAULT_TIMEOUT_S)
        self.wireplumber.wait(timeout=DEFAULT_TIMEOUT_S)
        for proc in (self.pipewire, self.wireplumber):
            self.session.forget(proc)
        self.pipewire = self.wireplumber = None

    def pw_cli(self, *args):
        return run(["pw-cli", *args], self.session.env, check=False, timeout=5)

    def dump(self):
        """The graph's objects, as pw-dump lists them."""
        return json.loads(run(["pw-dump"], self.session.env) or "[]")

    def driver_quanta(self, seconds=2.5):
        """{driver name: quantum (frames)} of every driver of the graph at work, as pw-top
        shows them after `seconds`."""
        return pw_top_driver_quanta(last_screen("pw-top", self.session.env, seconds))

    def graph_errors(self, seconds=2.5):
        """{node name: errors} of the nodes that missed a cycle (for a driver: also the xruns
        of its graph since it started), as pw-top counts them after `seconds`."""
        return pw_top_errors(last_screen("pw-top", self.session.env, seconds))

    def refused_clients(self):
        """How many clients pipewire-pulse has refused so far (it logs each while the graph
        is down)."""
        try:
            with open(self.pulse.log_path, errors="replace") as f:
                return f.read().count("failed to connect client")
        except (OSError, AttributeError):
            return 0


# S, ID, QUANT, RATE, WAIT, BUSY, W/Q, B/Q, ERR
PW_TOP_FIELDS_BEFORE_FORMAT = 9


def pw_top_nodes(rows):
    """[(name, quantum, errors, is_follower)] of the nodes on pw-top's screen. pw-top lists each
    driver with its followers below it, their names marked with "+" (their QUANT column is the
    latency they ask for); a driver at rest shows a quantum of 0. ERR counts the cycles the
    node did not finish in time, and on a driver also the graph's xruns since it started. The
    FORMAT column (format, channels, rate) is often wider than its heading, so the row is read
    by fields, not by the heading's columns."""
    header = next((r for r in rows if r.split()[:3] == ["S", "ID", "QUANT"]), None)
    if header is None:
        raise HarnessError(f"pw-top showed no table: {rows[:5]}")
    nodes = []
    for row in rows[rows.index(header) + 1:]:
        fields = row.split()
        if len(fields) < PW_TOP_FIELDS_BEFORE_FORMAT + 1 or not fields[2].isdigit() \
                or not fields[8].isdigit():
            continue
        rest = fields[PW_TOP_FIELDS_BEFORE_FORMAT:]
        if len(rest) > 3 and rest[1].isdigit() and rest[2].isdigit():
            rest = rest[3:]
        follower = rest[0] == "+"
        nodes.append((" ".join(rest[1:] if follower else rest), int(fields[2]), int(fields[8]),
                      follower))
    return nodes


def pw_top_driver_quanta(rows):
    """{driver name: quantum} of every driver at work on pw-top's screen."""
    return {name: quantum for name, quantum, _, follower in pw_top_nodes(rows)
            if not follower and quantum != 0}


def pw_top_errors(rows):
    """{node name: ERR} of the nodes on pw-top's screen that count errors."""
    return {name: errors for name, _, errors, _ in pw_top_nodes(rows) if errors}


def make_server(kind, session, rate=SAMPLE_RATE_HZ):
    if kind == "pulseaudio":
        if rate != SAMPLE_RATE_HZ:
            raise HarnessError("the PulseAudio server runs at the sources' rate only")
        return PulseAudioServer(session)
    if kind == "pipewire":
        return PipeWireGraph(session, rate)
    raise HarnessError(f"no audio server {kind!r}; there are {', '.join(SERVERS)}")


class ToneWriter:
    """tools/tone_writer on a fifo: it survives the fifo's reader going away and opens the
    fifo again when one comes back."""

    def __init__(self, session, name, fifo):
        self.name = name
        self.proc = session.spawn(f"writer-{name}", [session.tool("tone_writer"), "--fifo", fifo],
                                  pipes=True)

    def command(self, line, timeout=5.0):
        """Sends one command to the writer; returns the CLOCK_MONOTONIC time (s) at which the
        first chunk of the new signal had been written."""
        if not self.proc.alive():
            raise HarnessError(f"tone writer for {self.name} ended:\n{self.proc.log_tail()}")
        self.proc.popen.stdin.write((line + "\n").encode())
        self.proc.popen.stdin.flush()
        out = self.proc.popen.stdout
        deadline = time.monotonic() + timeout
        reply = b""
        while not reply.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([out], [], [], left)[0]:
                raise HarnessError(f"tone writer for {self.name} did not answer '{line}'")
            byte = os.read(out.fileno(), 1)
            if not byte:
                raise HarnessError(f"tone writer for {self.name} closed its output")
            reply += byte
        words = reply.decode().split()
        if words[0] != "ok":
            raise HarnessError(f"tone writer rejected '{line}': {reply.decode().strip()}")
        return int(words[1]) / 1e9

    def sine(self, db, hz=1000.0):
        return self.command(f"sine {db} {hz}")

    def silence(self):
        return self.command("silence")

    def alternate(self, db1, db2, ms, hz=1000.0):
        return self.command(f"alternate {db1} {db2} {ms} {hz}")


class PipeSource(ToneWriter):
    """A module-pipe-source of the session's server and the tone writer that feeds it. The
    writer lives as long as the session and survives server restarts and module reloads."""

    def __init__(self, session, name, description):
        self.session = session
        self.description = description
        # The module makes the fifo itself and removes it when unloaded.
        self.fifo = os.path.join(session.audio.dir, f"{name}.fifo")
        self.module = None
        self.drain = None
        super().__init__(session, name, self.fifo)

    @property
    def writer(self):
        return self.proc

    def load(self):
        """Loads the module on the running server and starts its drain."""
        if os.path.exists(self.fifo):
            os.unlink(self.fifo)  # left by a killed server; the module will not reuse it
        props = f"device.description=\"{self.description}\"" + self.session.audio.source_props
        out = self.session.pactl(
            "load-module", "module-pipe-source", f"source_name={self.name}", f"file={self.fifo}",
            "format=s16le", f"rate={SAMPLE_RATE_HZ}", "channels=1",
            f"source_properties='{props}'")
        self.module = int(out.strip())
        latency = self.session.audio.drain_latency_ms
        self.drain = self.session.spawn(
            f"drain-{self.name}",
            ["parecord", "--raw", f"--device={self.name}", "/dev/null"]
            + ([f"--latency-msec={latency}"] if latency else []))

    def unload(self):
        """Removes the source from the server (as when a device is unplugged)."""
        if self.module is not None:
            self.session.pactl("unload-module", str(self.module))
            self.module = None
        self.forget_module()

    def forget_module(self):
        """The server has lost the module (it died or was restarted): no module, no drain."""
        self.module = None
        if self.drain is not None:
            self.drain.stop()
            self.drain = None


class NullSink:
    """A sink that plays into nothing; its monitor source records what is played to it.
    suspend_after_s: on PipeWire, how long WirePlumber lets it idle before suspending it (on
    PulseAudio module-suspend-on-idle decides, for every sink alike)."""

    def __init__(self, session, name, description, rate=SAMPLE_RATE_HZ, channels=1,
                 suspend_after_s=None):
        self.session = session
        self.name = name
        self.description = description
        self.rate = rate
        self.channels = channels
        props = f'device.description=\"{description}\"'
        if suspend_after_s is not None:
            props += f" session.suspend-timeout-seconds={suspend_after_s}"
        self.module = int(session.pactl(
            "load-module", "module-null-sink", f"sink_name={name}", f"rate={rate}",
            f"channels={channels}", f"sink_properties='{props}'").strip())

    @property
    def monitor(self):
        return f"{self.name}.monitor"

    def state(self):
        """RUNNING, IDLE or SUSPENDED, as pactl lists the sink."""
        for line in self.session.pactl("list", "short", "sinks").splitlines():
            fields = line.split("\t")
            if len(fields) > 1 and fields[1] == self.name:
                return fields[-1].strip()
        raise HarnessError(f"the server lists no sink {self.name}")


class Player(ToneWriter):
    """A client playing exact samples to a sink: a tone writer feeding pacat through a fifo.
    latency_ms: the buffer it asks for (None: pacat's default, 2 s)."""

    def __init__(self, session, name, sink, latency_ms=None):
        fifo = os.path.join(session.tmp, f"{name}.fifo")
        os.mkfifo(fifo, 0o600)
        # pacat opens the fifo before the writer can: a fifo opens for writing only once it
        # has a reader.
        self.pacat = session.spawn(f"pacat-{name}", [
            "pacat", "--playback", "--raw", "--format=s16le", f"--rate={SAMPLE_RATE_HZ}",
            "--channels=1", f"--device={sink}", f"--client-name={name}", fifo]
            + ([f"--latency-msec={latency_ms}"] if latency_ms else []))
        super().__init__(session, name, fifo)


def write_tone_file(path, segments, rate=SAMPLE_RATE_HZ, channels=1):
    """A WAV file of `segments`, (dBFS or None for silence, seconds) each, at `rate` Hz: each
    tone is tone_writer's 1 kHz sine counted from the start of its segment, the same sample in
    every channel. A 1 kHz sine repeats after every second: one second is worked out and
    repeated."""
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        for db, seconds in segments:
            second = sine_samples(db, rate, rate=rate) if db is not None else [0] * rate
            frames = struct.pack(f"<{rate * channels}h",
                                 *(v for v in second for _ in range(channels)))
            count = round(seconds * rate)
            whole, rest = divmod(count, rate)
            w.writeframes(frames * whole + frames[:rest * channels * 2])


class FilePlayer:
    """A media player playing a WAV file to a sink at its own default latency, as desktop
    players do: paplay on PulseAudio (it asks for 2 s), pw-play on PipeWire."""

    def __init__(self, session, name, sink, path):
        self.session = session
        self.name = name
        if session.server_kind == "pipewire":
            argv = ["pw-play", f"--target={sink}", "-P", f"{{ node.name = {name} }}", path]
        else:
            argv = ["paplay", f"--device={sink}", f"--client-name={name}", path]
        self.proc = session.spawn(name, argv)

    def wait_playing(self, timeout=DEFAULT_TIMEOUT_S):
        """Waits until the server lists the player's stream; returns the CLOCK_MONOTONIC time
        (s) of the look that found it."""
        def found():
            check_alive(self.proc)
            streams = json.loads(self.session.pactl("--format=json", "list", "sink-inputs")
                                 or "[]")
            names = {s.get("properties", {}).get(key) for s in streams
                     for key in ("application.name", "node.name")}
            return time.monotonic() if self.name in names else None
        return wait_until(found, timeout, f"{self.name} to play", interval=0.01)

    def wait_done(self, timeout=DEFAULT_TIMEOUT_S):
        """Waits until the player has played its file to the end and exited."""
        wait_until(lambda: not self.proc.alive(), timeout, f"{self.name} to finish")
        self.session.forget(self.proc)


class RefusingListener:
    """Listens on a dead server's socket and hangs up on every client: each reconnection
    attempt of a program shows as one accepted connection, which then fails."""

    def __init__(self, path):
        self.path = path
        if os.path.exists(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        self.sock.settimeout(0.05)
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.close()
            self.count += 1

    def wait_attempts(self, n, timeout, what):
        start = self.count
        wait_until(lambda: self.count - start >= n, timeout, what)

    def close(self):
        self._stop.set()
        self._thread.join(5.0)
        self.sock.close()
        if os.path.exists(self.path):
            os.unlink(self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
