"""A private audio server for one scenario, and the exact signals fed into it.

PulseAudioServer is a pulseaudio daemon with a null sink, in its own folder under the
session's directory, so several run side by side.
Sources are module-pipe-source instances fed by tools/tone_writer (real-time paced exact
samples) and drained by a parecord, so their fifo never stalls while no one else records.
"""

import os
import select
import signal
import socket
import threading
import time

from .oracle import SAMPLE_RATE_HZ
from .processes import DEFAULT_TIMEOUT_S, HarnessError, run, wait_until

SERVERS = ("pulseaudio",)
REOPEN_WITHIN_S = 0.5  # a command that reopens the capture stream has done so by then


class PulseAudioServer:
    """A pulseaudio daemon on a private socket."""

    name = "pulseaudio"
    drain_latency_ms = 20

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
        if os.path.exists(self.socket):
            os.unlink(self.socket)  # left by a killed server
        env = dict(self.session.env)
        env.update({"PULSE_RUNTIME_PATH": os.path.join(self.dir, "runtime"),
                    "PULSE_STATE_PATH": os.path.join(self.dir, "state")})
        self.proc = self.session.spawn("pulseaudio", [
            "pulseaudio", "--system=false", "--exit-idle-time=-1", "--daemonize=no", "-n",
            "-F", conf, "--use-pid-file=no", "--realtime=no", "--high-priority=no",
            "--log-target=stderr", "--log-level=notice"], env=env)
        wait_server_answers(self.session, self.proc)

    def kill(self, sig=signal.SIGKILL):
        """Ends the server abruptly (its clients lose the connection)."""
        if self.proc is None:
            return
        self.proc.signal(sig)
        self.proc.wait(timeout=DEFAULT_TIMEOUT_S)
        self.session.forget(self.proc)
        self.proc = None


def wait_server_answers(session, proc):
    def ready():
        if not proc.alive():
            raise HarnessError(f"{proc.name} ended:\n{proc.log_tail()}")
        return run(["pactl", "info"], session.env, check=False, timeout=5) != ""

    wait_until(ready, DEFAULT_TIMEOUT_S, f"{proc.name} to answer", interval=0.05)


def make_server(kind, session, rate=SAMPLE_RATE_HZ):
    if kind == "pulseaudio":
        if rate != SAMPLE_RATE_HZ:
            raise HarnessError("the PulseAudio server runs at the sources' rate only")
        return PulseAudioServer(session)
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
        props = f"device.description=\"{self.description}\""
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
