# SPDX-License-Identifier: MIT
"""Shared by the fault scenarios (test_faults_*.py): reading a running program's threads and memory from /proc, and running the meter as an
unprivileged user (the tests run as root, whom file permissions do not stop).
"""

import os
import pwd
import shutil
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_linux_scenarios import Meter  # noqa: E402

UNPRIVILEGED_USER = "nobody"


# --- a running process, seen from /proc ----------------------------------------------------

def thread_names(pid):
    """The names of the process's threads, sorted."""
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:  # ended while listing
            pass
    return sorted(names)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise harness.HarnessError(f"no VmRSS for {pid}")


# --- the meter as another user -------------------------------------------------------------

def unprivileged_ids():
    """(uid, gid) of UNPRIVILEGED_USER."""
    try:
        entry = pwd.getpwnam(UNPRIVILEGED_USER)
    except KeyError:
        raise harness.HarnessError(f"no user {UNPRIVILEGED_USER!r} on this machine")
    return entry.pw_uid, entry.pw_gid


def folders_down_to(top, folder):
    """top and every folder below it on the way to `folder`."""
    path, below = top, os.path.relpath(folder, top).split(os.sep)
    found = [top]
    for name in below if below != ["."] else []:
        path = os.path.join(path, name)
        found.append(path)
    return found


class UnprivilegedUser:
    """Runs the meter as UNPRIVILEGED_USER in a session, with a home, config and runtime
    directory of that user's own, and the session's X display and audio server opened up to
    it. The program is copied to where that user can run it."""

    def __init__(self, session, program):
        self.uid, self.gid = unprivileged_ids()
        self.session = session
        self.root = os.path.join(session.tmp, "user")
        for sub in ("", "home", "config", "runtime", "bin"):
            path = os.path.join(self.root, sub)
            os.makedirs(path, exist_ok=True)
            os.chown(path, self.uid, self.gid)
            os.chmod(path, 0o700)
        # The session's own directories stay root's; the user only passes through to the audio
        # server's socket.
        for path in folders_down_to(session.tmp, os.path.dirname(session.audio.socket)):
            os.chmod(path, os.stat(path).st_mode | stat.S_IXOTH)
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        self.config_dir = os.path.join(self.root, "config")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.program = os.path.join(self.root, "bin", "swingarm")
        shutil.copy2(program, self.program)
        os.chmod(self.program, 0o755)
        self.env = dict(session.env)
        self.env.update({"HOME": self.home, "XDG_CONFIG_HOME": self.config_dir,
                         "XDG_RUNTIME_DIR": self.runtime_dir,
                         "XDG_CACHE_HOME": os.path.join(self.home, ".cache")})

    def argv(self, program_argv):
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups",
                "--inh-caps=-all", *program_argv]

    def settings_path(self):
        return os.path.join(self.config_dir, "Quillon", "Swingarm3.conf")

    def start_meter(self):
        # setpriv replaces itself with the program, so the process id is the program's.
        return Meter(self.session,
                     proc=self.session.spawn("swingarm", self.argv([self.program]), env=self.env))

    def chown(self, path):
        os.chown(path, self.uid, self.gid)
