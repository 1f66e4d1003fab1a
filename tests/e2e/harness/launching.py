"""What starts a run: its workspace, and launch(), which turns a program and
a Start into the command line and environment that every run is started
with (the suites' runs, the terminal runs, the screenshots and the
benchmark). No test can power anything off:
docs/DEVELOPING.md#how-no-test-can-power-anything-off."""

import dataclasses
import os
import shutil
import tempfile

from .clock import clock_environment

PRIVATE_SBIN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                            "private-sbin")

# The stand-in for the programs the tool powers off with, `shutdown` and
# `loginctl`: logs its arguments, one line a call, and the path it was started
# as; when its name is in STAND_INS_REFUSING it says so and fails, as a
# power-off that is not allowed does.
RECORDING_SHUTDOWN = """#!/bin/sh
echo "$*" >> "$SHUTDOWN_LOG"
echo "$0" >> "$SHUTDOWN_LOG.programs"
case " $STAND_INS_REFUSING " in *" ${0##*/} "*) echo "${0##*/}: refused" >&2; exit 1 ;; esac
"""


class Workspace:
    """A folder of its own: `work` (the current folder, with timer.txt), a
    recording `shutdown` and `loginctl` in `bin`, and the two logs. One per
    test row."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="st-e2e-")
        self.bin = os.path.join(self.root, "bin")
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.bin)
        os.mkdir(self.work)
        for name in ("shutdown", "loginctl"):
            with open(os.path.join(self.bin, name), "w") as f:
                f.write(RECORDING_SHUTDOWN)
            os.chmod(os.path.join(self.bin, name), 0o755)
        self.interpreter_log = os.path.join(self.root, "interpreter.log")
        self.shutdown_log = os.path.join(self.root, "shutdown.log")
        self.timer_path = os.path.join(self.work, "timer.txt")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def timer(self, contents):
        with open(self.timer_path, "wb") as f:
            f.write(contents)

    def logs(self):
        """The interpreter's command lines and the argument lines of the
        recording `shutdown` and `loginctl`."""
        return self.lines(self.interpreter_log), self.lines(self.shutdown_log)

    def shutdown_programs(self):
        """The path of the recording `shutdown` or `loginctl` each call was made to."""
        return self.lines(self.shutdown_log + ".programs")

    @staticmethod
    def lines(path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def clear_logs(self):
        for log in (self.interpreter_log, self.shutdown_log, self.shutdown_log + ".programs"):
            if os.path.exists(log):
                os.remove(log)


@dataclasses.dataclass(frozen=True)
class Start:
    """How the tool is started.

    args             its arguments
    comspec          True: COMSPEC names the program's stand-in; False: unset, the
                     recording `shutdown` and `loginctl` first on PATH and the only
                     ones in the system's folders (see guard())
    shutdown_on_path False: with COMSPEC unset, no `shutdown` or `loginctl` anywhere,
                     PATH included
    refusing         names of the recording programs that refuse the power-off
    clock            a FAKETIME value (see clock_environment); None: the real clock
    zone             TZ
    prefix           a command that starts the tool (setpriv, valgrind, an xterm)
    env              variables to set on top of everything else
    """

    args: tuple = ()
    comspec: bool = True
    shutdown_on_path: bool = True
    refusing: tuple = ()
    clock: str = None
    zone: str = "UTC"
    prefix: tuple = ()
    env: dict = None


@dataclasses.dataclass(frozen=True)
class Launch:
    """A run ready to start: its command line, and the variables it sets on
    top of this process's environment, which loses COMSPEC."""

    argv: list
    settings: dict

    def environment(self):
        env = dict(os.environ)
        env.pop("COMSPEC", None)
        env.update(self.settings)
        return env


def guard(program, ws, start):
    """What a run of the POSIX build with COMSPEC unset is started through:
    private-sbin, with the workspace's recording `shutdown` in /usr/sbin and
    /sbin and over the system's `loginctl`, or nothing of the kind when the
    Start has no `shutdown` on PATH. Empty otherwise."""
    if start.comspec or not program.posix:
        return []
    return [PRIVATE_SBIN, os.path.join(ws.bin, "shutdown") if start.shutdown_on_path else "--none"]


def launch(program, ws, start=Start()):
    """The command line and environment that start `program` in ws as `start` says.

    The guard comes first, then the prefix, then the program's command. The
    clock goes to the tool alone: libfaketime makes its shared-memory files
    in the first process it is loaded into, and a prefix that changes user
    would make them unreadable to the tool; so with a guard or prefix the
    clock's variables are given through /usr/bin/env just before the
    program, otherwise in the run's environment.
    """
    before = guard(program, ws, start) + list(start.prefix)
    settings = {
        # Without the recording `shutdown`, PATH leads nowhere.
        "PATH": (ws.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
                 if start.shutdown_on_path else ws.work),
        "SHUTDOWN_LOG": ws.shutdown_log,
        "STAND_INS_REFUSING": " ".join(start.refusing),
        "FAKE_INTERPRETER_LOG": ws.interpreter_log,
        "TZ": start.zone,
    }
    if start.comspec and program.comspec():
        settings["COMSPEC"] = program.comspec()
    command = program.command(ws, start.args)
    if start.clock:
        clock = clock_environment(start.clock)
        if before:
            command = ["/usr/bin/env"] + ["%s=%s" % kv for kv in clock.items()] + command
        else:
            settings.update(clock)
    settings.update(program.environment(ws))
    settings.update(start.env or {})
    return Launch(before + command, settings)
