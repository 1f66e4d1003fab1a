"""What starts a run: its workspace, and launch(), which turns a program and
a Start into the command line and environment that every run is started
with (the suites' runs, the terminal runs, the screenshots and the
benchmark). No test can power anything off:
docs/DEVELOPING.md#how-no-test-can-power-anything-off."""

import copy
import dataclasses
import os
import shutil
import tempfile

from .clock import clock_environment, copy_stepped_clock, stepped_clock_environment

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


def for_another_user(program, ws):
    """A copy of the native `program` that another user can run wherever
    the build lives (a clone in a home folder only its owner may enter):
    the tool, the interpreter and the stepped clock it loads, in
    `ws`/tools, which that user can read and enter. Everything a run of it
    loads from the build must be here, or the loader refuses the run."""
    tools = os.path.join(ws.root, "tools")
    os.mkdir(tools)
    copied = copy.copy(program)
    copied.tool = shutil.copy(program.tool, tools)
    copied.interpreter = program.interpreter and shutil.copy(program.interpreter, tools)
    copied.stepped_clock = copy_stepped_clock(program.stepped_clock, tools)
    for folder, folders, files in os.walk(tools):
        for path in [folder] + [os.path.join(folder, name) for name in files]:
            os.chmod(path, 0o755)
    os.chmod(ws.work, 0o755)
    os.chmod(ws.root, 0o1777)  # the interpreter's log is written here
    return copied


@dataclasses.dataclass(frozen=True)
class Start:
    """How the tool is started.

    args                its arguments
    comspec             True: COMSPEC names the program's stand-in; False: unset, the
                        recording `shutdown` and `loginctl` first on PATH and the only
                        ones in the system's folders (see guard())
    power_off_programs  False: with COMSPEC unset, no `shutdown` or `loginctl`
                        anywhere: the system's folders hold none (the guard's
                        --none), the system's `loginctl` is hidden, and PATH
                        leads to none
    refusing            names of the recording programs that refuse the power-off
    stepped_clock       the instant ("2026-12-11 21:59:56", local time in `zone`) the
                        tool's clock starts at, moving only when the tool pauses (see
                        stepped_clock_environment): what the suites use
    clock               a FAKETIME value for libfaketime's clock, which runs in real
                        time (see clock_environment); with neither, the real clock
    zone                TZ
    locale              LANG, with LC_ALL and LC_CTYPE removed so that it decides ("":
                        no locale); None: the locale variables as this process has them
    wrapper             a command that starts the tool (setpriv, valgrind, an xterm)
    pid_file            a file the tool's process id is written to as it starts (for
                        a run started in a terminal, whose process is not ours)
    env                 variables to set on top of everything else
    """

    args: tuple = ()
    comspec: bool = True
    power_off_programs: bool = True
    refusing: tuple = ()
    stepped_clock: str = None
    clock: str = None
    zone: str = "UTC"
    locale: str = None
    wrapper: tuple = ()
    pid_file: str = None
    env: dict = None


# The variables that would override LANG for the character set.
LOCALE_OVERRIDES = ("LC_ALL", "LC_CTYPE")


@dataclasses.dataclass(frozen=True)
class Launch:
    """A run ready to start: its command line, and the variables it sets on
    top of this process's environment, which loses COMSPEC and those named
    in `unset`."""

    argv: list
    settings: dict
    unset: tuple = ()

    def environment(self):
        env = dict(os.environ)
        for name in ("COMSPEC",) + tuple(self.unset):
            env.pop(name, None)
        env.update(self.settings)
        return env


def wishes(start):
    """The variables `start` asks for whatever the program, and those it
    removes: (settings, unset). Also for the commands that prepare a program
    rather than run it (a Wine server's start)."""
    settings, unset = {}, ()
    if start.locale is not None:
        settings["LANG"] = start.locale
        unset = LOCALE_OVERRIDES
    settings.update(start.env or {})
    return settings, tuple(name for name in unset if name not in settings)


def guard(program, ws, start):
    """What a run of the POSIX build with COMSPEC unset is started through:
    private-sbin, with the workspace's recording `shutdown` in /usr/sbin and
    /sbin and over the system's `loginctl`, or nothing of the kind when the
    Start asks for no power-off programs. Empty otherwise."""
    if start.comspec or not program.posix:
        return []
    stand_in = os.path.join(ws.bin, "shutdown") if start.power_off_programs else "--none"
    return [PRIVATE_SBIN, stand_in]


def recording_pid(pid_file):
    """A command prefix that writes its process id to pid_file, then becomes
    the command after it (same process id)."""
    return ["sh", "-c", 'echo $$ > "$0"; exec "$@"', pid_file]


def launch(program, ws, start=Start()):
    """The command line and environment that start `program` in ws as `start` says.

    The guard comes first, then the wrapper, then the pid file's writer, then
    the program's command. The clock goes to the tool alone (and to what
    it starts): libfaketime makes its shared-memory files in the first
    process it is loaded into, and a wrapper that changes user would make
    them unreadable to the tool; a wrapper's own pauses must be real. So
    when anything comes before the program the clock's variables are given
    through /usr/bin/env just before it, otherwise in the run's
    environment. Every variable of the run is set here, the program's own
    (Wine's prefix and DLL folder) among them; nothing changes them later.
    """
    before = guard(program, ws, start) + list(start.wrapper)
    if start.pid_file:
        before += recording_pid(start.pid_file)
    settings = {
        # Without the recording `shutdown`, PATH leads nowhere.
        "PATH": (ws.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
                 if start.power_off_programs else ws.work),
        "SHUTDOWN_LOG": ws.shutdown_log,
        "STAND_INS_REFUSING": " ".join(start.refusing),
        "FAKE_INTERPRETER_LOG": ws.interpreter_log,
        "TZ": start.zone,
    }
    if start.comspec and program.comspec():
        settings["COMSPEC"] = program.comspec()
    command = program.command(ws, start.args)
    assert not (start.clock and start.stepped_clock), "one clock a run"
    clock = None
    if start.stepped_clock:
        clock = stepped_clock_environment(start.stepped_clock, start.zone, program.stepped_clock)
    elif start.clock:
        clock = clock_environment(start.clock)
    if clock:
        if before:
            command = ["/usr/bin/env"] + ["%s=%s" % kv for kv in clock.items()] + command
        else:
            settings.update(clock)
    settings.update(program.environment(ws))
    wished, unset = wishes(start)
    settings.update(wished)
    return Launch(before + command, settings, unset)
