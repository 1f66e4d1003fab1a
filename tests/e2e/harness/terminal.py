"""The tool in a real terminal: a tmux pane of its own."""

import dataclasses
import os
import shlex
import shutil
import subprocess
import time

from .clock import remove_faketime_files
from .launching import Start, launch


# Found once: a run's PATH, which the server is started with, may lead nowhere.
TMUX = shutil.which("tmux") or "tmux"


class Terminal:
    """A tmux server of its own, with one pane of the given size."""

    def __init__(self, width=60, height=12):
        self.socket = "st-e2e-%d-%d" % (os.getpid(), id(self))
        self.width, self.height = width, height
        self.pid_file = None

    def tmux(self, *args, env=None):
        return subprocess.run([TMUX, "-L", self.socket, "-u", "-f", os.devnull] + list(args),
                              env=env, check=True, stdin=subprocess.DEVNULL,
                              capture_output=True).stdout.decode("utf-8")

    def start(self, program, ws, start=Start(comspec=False, locale="C.UTF-8"),
              then="echo EXIT=$?; sleep 60"):
        """Starts the tool in the pane, in ws.work, as `start` says; `then`
        runs after it ends. The server starts with the run's environment,
        which the pane inherits."""
        # The tool's process id is kept, for close().
        self.pid_file = os.path.join(ws.root, "terminal.pid")
        launched = launch(program, ws, dataclasses.replace(start, pid_file=self.pid_file))
        self.tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                  "-c", ws.work, shlex.join(launched.argv) + "; " + then,
                  env=launched.environment())

    def screen(self):
        """The visible pane, with its colour sequences."""
        return self.tmux("capture-pane", "-p", "-e")

    def history(self):
        """The pane and its scrollback, text only."""
        return self.tmux("capture-pane", "-p", "-S", "-")

    def close(self):
        """Ends the server, the tool with it, and removes what libfaketime
        left for a tool that did not end by itself."""
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], stdin=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if not self.pid_file or not os.path.exists(self.pid_file):
            return
        with open(self.pid_file) as f:
            pid = int(f.read())
        deadline = time.monotonic() + 5
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        remove_faketime_files(pid)
