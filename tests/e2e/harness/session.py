# SPDX-License-Identifier: MIT
"""One scenario's private desktop: Xvfb on a free display (it picks the number itself:
-displayfd), openbox so that keyboard focus, stacking and _NET_WM_STATE work as on a desktop,
and (optionally) an audio server with its pipe sources; and the scenario runner that sets one
up from the command line.

Everything the session starts is recorded by PID and stopped by that PID when it ends.
"""

import argparse
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from .audio import (REOPEN_WITHIN_S, SERVERS, FilePlayer, NullSink, PipeSource, Player,
                    RefusingListener, make_server, write_tone_file)
from .oracle import SAMPLE_RATE_HZ
from .pictures import FrameWatch, Image, is_blank, parse_watch, parse_windows
from .processes import (COMMAND_TIMEOUT_S, DEFAULT_TIMEOUT_S, SKIP_EXIT_CODE, HarnessError,
                        Proc, ScenarioSkipped, assert_holds, forget_live, run, wait_stable,
                        wait_until)

SCREEN = "1280x1024x24"


class Session:
    """A private X display + window manager (+ audio server) for one scenario.

    tools_dir: where tone_writer and frame_probe were built. sources: (name, description)
    pairs of pipe sources to create, the first being the default source; audio=False starts
    no audio server the programs can reach (clients then find none; a PipeWire graph then runs
    without pipewire-pulse, as on a desktop that lacks it). server: "pulseaudio" or
    "pipewire"; graph_rate: the PipeWire graph's clock (Hz)."""

    def __init__(self, name, tools_dir, audio=True, sources=(("swingarm_tone_a", "Test Tone A"),),
                 screen=SCREEN, server="pulseaudio", graph_rate=SAMPLE_RATE_HZ):
        if server not in SERVERS:
            raise HarnessError(f"no audio server {server!r}")
        self.name = name
        self.tools_dir = tools_dir
        self.want_audio = audio
        self.server_kind = server
        self.graph_rate = graph_rate
        self.initial_sources = list(sources)
        self.screen = screen
        self.tmp = None
        self.procs = []
        self.sources = []  # PipeSource, in load order
        self.audio = None
        self.display = None
        self.keep = os.environ.get("SWINGARM_E2E_KEEP") == "1"

    # -- setup and teardown

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close(failed=exc_type is not None and not issubclass(exc_type, ScenarioSkipped))
        return False

    def start(self):
        self.tmp = tempfile.mkdtemp(prefix=f"swingarm-e2e-{self.name}-")
        for sub in ("home", "runtime", "config", "cache", "logs"):
            os.makedirs(os.path.join(self.tmp, sub), mode=0o700)
        self.home = os.path.join(self.tmp, "home")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        self.config_dir = os.path.join(self.tmp, "config")
        self.log_dir = os.path.join(self.tmp, "logs")
        client_conf = os.path.join(self.tmp, "pulse-client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.env = self._base_env()
        self.env.update({
            "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_CONFIG_HOME": self.config_dir, "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "PULSE_CLIENTCONFIG": client_conf, "QT_QPA_PLATFORM": "xcb", "LC_ALL": "C.UTF-8",
            # No session bus: keeps clients from launching one that would outlive the test.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={os.path.join(self.tmp, 'no-bus')}",
        })
        # The server's folder and address exist even when none runs: clients then find none.
        self.audio = make_server(self.server_kind, self, self.graph_rate)
        self.env.update(self.audio.client_env())
        self._start_x()
        self._start_window_manager()
        if self.want_audio:
            self.start_audio()
        elif self.server_kind == "pipewire":
            self.audio.start_graph()

    @property
    def server_dir(self):
        """The audio server's folder (its socket lies below it)."""
        return self.audio.dir

    @staticmethod
    def _base_env():
        keep = ("PATH", "LANG", "TERM", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS",
                "LSAN_OPTIONS")
        return {k: v for k, v in os.environ.items() if k in keep}

    def close(self, failed=False):
        # The report comes first: it shows the audio server's streams as the failure left them.
        if failed and self.tmp:
            self.report_logs()
        self.end_programs()
        for proc in reversed(self.procs):
            proc.stop()
        self.procs.clear()
        if self.tmp and not self.keep and not failed:
            shutil.rmtree(self.tmp, ignore_errors=True)
        elif self.tmp:
            print(f"[harness] kept {self.tmp}", file=sys.stderr)

    def end_programs(self):
        """Ends what the session's programs need ended in a way of their own before the
        session's processes are stopped by their ids."""

    def report_logs(self):
        for proc in self.procs:
            tail = proc.log_tail()
            if tail.strip():
                print(f"--- {proc.name} (pid {proc.pid}) log tail ---\n{tail}", file=sys.stderr)
        if self.audio is not None and self.audio.running():
            print("--- the audio server at the end ---", file=sys.stderr)
            for what in ("sources", "source-outputs", "sink-inputs"):
                out = run(["pactl", "list", "short", what], self.env, check=False)
                print(f"{what}:\n{out}", file=sys.stderr)

    def tool(self, name):
        path = os.path.join(self.tools_dir, name)
        if not os.access(path, os.X_OK):
            raise HarnessError(f"{path} not built")
        return path

    def spawn(self, name, argv, pipes=False, pass_fds=(), env=None):
        """Starts a process owned by this session (stopped at the end, by its PID)."""
        base = 1
        unique = name
        while os.path.exists(os.path.join(self.log_dir, f"{unique}.log")):
            base += 1
            unique = f"{name}-{base}"
        proc = Proc(unique, argv, env or self.env, self.log_dir, pipes=pipes, pass_fds=pass_fds)
        self.procs.append(proc)
        return proc

    def forget(self, proc):
        """Stops tracking a process that has ended (keeps the list short in long scenarios)."""
        if proc in self.procs and not proc.alive():
            self.procs.remove(proc)
            forget_live(proc)

    # -- X and the window manager

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = self.spawn("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                            self.screen, "-nolisten", "tcp", "-noreset"],
                                   pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        try:
            text = b""
            deadline = time.monotonic() + DEFAULT_TIMEOUT_S
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    raise HarnessError(f"Xvfb did not report a display:\n{self.xvfb.log_tail()}")
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise HarnessError(f"Xvfb ended:\n{self.xvfb.log_tail()}")
                text += chunk
        finally:
            os.close(read_fd)
        self.display = ":" + text.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_window_manager(self):
        self.wm = self.spawn("openbox", ["openbox", "--sm-disable"])

        def wm_ready():
            out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], self.env, check=False)
            return "window id" in out

        wait_until(wm_ready, DEFAULT_TIMEOUT_S, "openbox to manage the display")

    # -- monitors (RANDR 1.5), as a laptop's second screen is plugged in and out

    def set_monitor(self, name, x, y, width, height, output="none"):
        """Defines (or redefines) the monitor `name` over part of the X screen; `output` names
        the X output it shows, "none" for a monitor without one. A monitor that takes an output
        replaces the one the server made for it."""
        geometry = f"{width}/{width * 254 // 960}x{height}/{height * 254 // 960}+{x}+{y}"
        run(["xrandr", "--setmonitor", name, geometry, output], self.env)

    def remove_monitor(self, name):
        run(["xrandr", "--delmonitor", name], self.env)

    def monitors(self):
        """{name: (x, y, width, height)} of the monitors the server lists."""
        found = {}
        for line in run(["xrandr", "--listmonitors"], self.env).splitlines()[1:]:
            fields = line.split()
            size, _, corner = fields[2].partition("+")
            width, height = (int(v.split("/")[0]) for v in size.split("x"))
            x, y = (int(v) for v in corner.split("+"))
            found[fields[1].lstrip("+*")] = (x, y, width, height)
        return found

    # -- the audio server

    def start_audio(self):
        """Starts the server and (again) every source that existed, in the same order."""
        self.audio.start()
        self.load_sources()

    def load_sources(self):
        if not self.sources:
            for name, description in self.initial_sources:
                self.sources.append(PipeSource(self, name, description))
        for source in self.sources:
            source.load()
        if self.sources:
            self.pactl("set-default-source", self.sources[0].name)

    def kill_audio(self, sig=signal.SIGKILL):
        """Ends the audio server the programs talk to, abruptly (its clients lose the
        connection, its sources go with it)."""
        self.audio.kill(sig)
        for source in self.sources:
            source.forget_module()

    def kill_graph(self, sig=signal.SIGKILL):
        """PipeWire only: ends pipewire itself (and so wireplumber); pipewire-pulse lives on
        without a graph, and the sources inside it are gone."""
        self.audio.kill_graph(sig)
        for source in self.sources:
            source.forget_module()

    def restart_graph(self):
        """PipeWire only: pipewire and wireplumber again, then the sources as before."""
        self.audio.start_graph()
        self.load_sources()

    def refuse_clients(self):
        """With the audio server dead, a listener on its socket that hangs up on everyone (use
        as a context manager): its count shows each reconnection attempt."""
        if self.audio.running():
            raise HarnessError("the audio server is running")
        return RefusingListener(self.audio.socket)

    def add_source(self, name, description):
        """A further pipe source, loaded now (it gets the next source index)."""
        source = PipeSource(self, name, description)
        self.sources.append(source)
        source.load()
        return source

    def add_sink(self, name, description, rate=SAMPLE_RATE_HZ, channels=1,
                 suspend_after_s=None):
        return NullSink(self, name, description, rate, channels, suspend_after_s)

    def tone_file(self, name, segments, rate=SAMPLE_RATE_HZ, channels=1):
        """The path of a new WAV file of `segments` (see write_tone_file)."""
        path = os.path.join(self.tmp, f"{name}.wav")
        write_tone_file(path, segments, rate, channels)
        return path

    def play_file(self, name, sink, path):
        """A player playing the file at `path` to `sink` at its default latency."""
        return FilePlayer(self, name, sink, path)

    def play(self, name, sink, latency_ms=None):
        """A client playing to `sink`, asking for a buffer of latency_ms (None: the client's
        default); returns its tone writer (silent until told)."""
        return Player(self, name, sink, latency_ms)

    def pactl(self, *args):
        return run(["pactl", *args], self.env)

    def server_name(self):
        for line in self.pactl("info").splitlines():
            if line.startswith("Server Name:"):
                return line.split(":", 1)[1].strip()
        raise HarnessError("pactl info names no server")

    def server_sources(self):
        """(index, name) of every source the server lists, in index order."""
        out = self.pactl("list", "short", "sources")
        rows = [line.split("\t") for line in out.splitlines() if line.strip()]
        return sorted((int(r[0]), r[1]) for r in rows)

    def record_streams(self):
        """The record streams open on the server, but for the session's own drains, as
        pactl's JSON lists them."""
        drains = {str(s.drain.pid) for s in self.sources if s.drain is not None}
        streams = json.loads(self.pactl("--format=json", "list", "source-outputs") or "[]")
        return [s for s in streams
                if s.get("properties", {}).get("application.process.id") not in drains]

    def capture_streams(self):
        """{stream index: source index} of the record streams open on the server, but for the
        session's own drains. The server numbers streams afresh: a stream closed and opened
        again, even on the same source, comes back under a new index."""
        return {s["index"]: s["source"] for s in self.record_streams()}

    def wait_capture_stream(self, source, what, replacing=None, timeout=DEFAULT_TIMEOUT_S):
        """The index of the program's record stream once it is the only one besides the drains,
        records from the source named `source` and, when `replacing` is given, is not that
        stream (which then was closed and a new one opened)."""
        source_index = {name: index for index, name in self.server_sources()}[source]

        def found():
            streams = self.capture_streams()
            if len(streams) != 1:
                return None
            index, on = next(iter(streams.items()))
            return [index] if on == source_index and index != replacing else None
        return wait_until(found, timeout, what)[0]

    def check_capture_stream_kept(self, index, what, hold_s=REOPEN_WITHIN_S):
        """Throughout hold_s, the program records through stream `index` and no other: the
        stream is neither closed nor joined by a second one."""
        seen = {}

        def kept():
            seen["streams"] = self.capture_streams()
            return list(seen["streams"]) == [index]

        assert_holds(kept, hold_s, f"{what}: the capture streams became {seen.get('streams')}, "
                     f"not {index} as before")

    def source_descriptions(self):
        """{name: description} from the server."""
        out = self.pactl("list", "sources")
        result, name = {}, None
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Name:"):
                name = line.split(":", 1)[1].strip()
            elif line.startswith("Description:") and name:
                result[name] = line.split(":", 1)[1].strip()
        return result

    # -- windows, pictures, input

    def windows(self):
        return parse_windows(run([self.tool("frame_probe"), "windows"], self.env))

    def wait_window(self, predicate, what, timeout=DEFAULT_TIMEOUT_S):
        def find():
            for w in self.windows():
                if predicate(w):
                    return w
            return None
        return wait_until(find, timeout, what, interval=0.05)

    def window(self, wid):
        """The current state of one window, or None when it is gone."""
        return next((w for w in self.windows() if w.id == wid), None)

    def frame(self, wid, needle_area=False):
        """The needle frame the window shows, or None."""
        argv = [self.tool("frame_probe"), "frame", str(wid)]
        if needle_area:
            argv.append("--needle-area")
        out = run(argv, self.env).strip()
        return None if out == "none" else int(out)

    def watch_frames(self, wid, duration_ms, step_ms=2):
        """[(CLOCK_MONOTONIC seconds, frame or None)] sampled for duration_ms."""
        out = run([self.tool("frame_probe"), "watch", str(wid), str(duration_ms), str(step_ms)],
                  self.env, timeout=duration_ms / 1000.0 + COMMAND_TIMEOUT_S)
        return parse_watch(out)

    def start_watch(self, wid, duration_ms, step_ms=2, needle_area=False):
        """Starts sampling frames in the background and returns once the first sample is
        taken; FrameWatch.result() gives the samples."""
        argv = [self.tool("frame_probe"), "watch", str(wid), str(duration_ms), str(step_ms)]
        if needle_area:
            argv.append("--needle-area")
        return FrameWatch(self.spawn("watch", argv, pipes=True), duration_ms)

    def wait_frame(self, wid, accept, what, timeout=DEFAULT_TIMEOUT_S, stable_for=0.0):
        """Waits until the shown frame satisfies accept(frame) (a set or a predicate), and has
        kept satisfying it for stable_for seconds; returns the last frame seen."""
        test = accept if callable(accept) else (lambda f: f in accept)
        state = {"since": None, "last": None}

        def check():
            f = self.frame(wid)
            state["last"] = f
            now = time.monotonic()
            if f is None or not test(f):
                state["since"] = None
                return False
            if state["since"] is None:
                state["since"] = now
            return now - state["since"] >= stable_for

        try:
            wait_until(check, timeout, what, interval=0.01)
        except AssertionError as e:
            raise AssertionError(f"{e} (last frame seen: {state['last']})") from None
        return state["last"]

    def screenshot(self, wid="root"):
        out = subprocess.run([self.tool("frame_probe"), "dump", str(wid), "-"], env=self.env,
                             capture_output=True, timeout=COMMAND_TIMEOUT_S)
        if out.returncode != 0:
            raise HarnessError(f"screenshot of {wid} failed: {out.stderr.decode().strip()}")
        return Image.from_ppm(out.stdout)

    def still_picture(self, wid, what, timeout=DEFAULT_TIMEOUT_S, apart_s=0.5, unlike=None):
        """The window's picture once it has something on it, differs from the picture `unlike`
        (one from before the change waited for) when given, and two pictures apart_s apart
        agree: for a meter whose needle is not identified (no drawn artwork set has its size),
        a needle that stands still (it moves every 10 ms while it moves)."""
        def settled(img):
            return not is_blank(img.rgb) and (unlike is None or img.rgb != unlike.rgb)

        return wait_stable(lambda: self.screenshot(wid), what, timeout, apart_s, accept=settled)

    def save_screenshot(self, wid, path):
        run([self.tool("frame_probe"), "dump", str(wid), path], self.env)

    def xdotool(self, *args):
        return run(["xdotool", *[str(a) for a in args]], self.env)

    def key(self, *keys):
        """Key presses through the XTEST extension: they reach the focused window or the popup
        that holds the keyboard grab."""
        for k in keys:
            self.xdotool("key", k)

    def move_mouse(self, x, y):
        self.xdotool("mousemove", x, y)

    def click(self, button, x=None, y=None):
        if x is not None:
            self.move_mouse(x, y)
        self.xdotool("click", button)

    def drag(self, x, y, dx, dy, button=1, steps=8, step_s=0.02):
        """Presses `button` at (x, y), moves by (dx, dy) in `steps` even steps step_s apart, and
        releases it there, as a hand would."""
        self.move_mouse(x, y)
        self.xdotool("mousedown", button)
        for i in range(1, steps + 1):
            self.move_mouse(x + dx * i // steps, y + dy * i // steps)
            time.sleep(step_s)
        self.xdotool("mouseup", button)

    def activate(self, wid):
        self.xdotool("windowactivate", "--sync", wid)

    def close_window(self, wid):
        """The window manager's close, as a click on the close button."""
        run([self.tool("frame_probe"), "close", str(wid)], self.env)

    def clipboard(self):
        return run(["xclip", "-o", "-selection", "clipboard"], self.env, check=False)

    def root_property(self, name):
        return run(["xprop", "-root", name], self.env, check=False).strip()

    def active_window(self):
        """The window the window manager reports as active, or 0."""
        out = self.root_property("_NET_ACTIVE_WINDOW")
        try:
            return int(out.split()[-1], 16)
        except (ValueError, IndexError):
            return 0


# --- running one scenario ------------------------------------------------------------------

def scenarios_for(scenarios, server, default_servers):
    """The names of the scenarios that run on `server`."""
    return [name for name, (_, options) in scenarios.items()
            if server in options.get("servers", default_servers)]


def run_scenario(scenarios, default_options, name_prefix="", servers=("pulseaudio",)):
    """Parses --program, --tools, --server and a scenario name; runs that scenario in its own
    session. scenarios: name -> (function(session, program), session options); the option
    "servers" names the audio servers a scenario runs on (default: `servers`). --list prints
    the names of the scenarios for --server, one a line (the build registers one test per
    name)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--server", choices=SERVERS, default="pulseaudio")
    parser.add_argument("--program")
    parser.add_argument("--tools")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    names = scenarios_for(scenarios, args.server, servers)
    if args.list:
        print("\n".join(names))
        return
    if not args.program or not args.tools or args.scenario not in names:
        parser.error(f"--program, --tools and one of {', '.join(names)} are needed")
    body, options = scenarios[args.scenario]
    options = {k: v for k, v in dict(default_options, **options).items() if k != "servers"}
    session = Session(f"{name_prefix}{args.server}-{args.scenario}", args.tools,
                      server=args.server, **options)
    run_in_session(session, args.scenario,
                   lambda s: body(s, os.path.abspath(args.program)))


def run_in_session(session, name, body):
    """Runs body(session) in the started session; a failed check leaves a screenshot of the
    whole display in the session's folder. A scenario this machine cannot run ends the process
    with SKIP_EXIT_CODE, saying why."""
    try:
        with session:
            try:
                body(session)
            except AssertionError:
                session.save_screenshot("root", os.path.join(session.tmp, "failure.png"))
                raise
    except ScenarioSkipped as skipped:
        print(f"{name}: skipped: {skipped}")
        sys.exit(SKIP_EXIT_CODE)
    print(f"{name}: passed")
