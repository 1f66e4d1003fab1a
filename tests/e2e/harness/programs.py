"""The programs a run starts: the native build, the Windows program under
Wine, and anything else measured like them. Each derives from Program, so
every kind has every method the harness calls."""

import os
import shutil
import subprocess

from . import limits
from .launching import Launch, Start, wishes
from .output import SHUTDOWN_COMMAND, SHUTDOWN_LABEL, split_cycles


def windows_path(path):
    """The path as a Windows program under Wine sees it (Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Program:
    """What a run starts, and what it needs around it. The defaults fit a
    POSIX program started directly that names no interpreter."""

    posix = True    # COMSPEC may be unset, and the guard applies (see launching.guard)
    # Real seconds the program may take to start, and one cycle of the
    # countdown on the stepped clock, whose pause takes none
    # (tests/real-time.conf says why).
    startup = limits.seconds("SHUTDOWN_TIMER_NATIVE_STARTUP_SECONDS")
    cycle = limits.seconds("SHUTDOWN_TIMER_NATIVE_CYCLE_SECONDS")
    # The stepped clock's preload library its runs load, where not the
    # suite's (a copy for another user: launching.for_another_user).
    stepped_clock = None

    def command(self, ws, args):
        """The command line that starts the program in workspace ws."""
        raise NotImplementedError

    def environment(self, ws=None):
        """Variables the program needs on top of the run's own (ws None: those
        of the program alone, as for starting and stopping Wine)."""
        return {}

    def comspec(self):
        """The stand-in interpreter for COMSPEC; None: none is set outside
        the command line."""
        return None

    def start(self):
        """Called before the first run (a suite's, the benchmark's)."""

    def stop(self):
        """Called after the last run."""

    def lost_process(self, run):
        """Why `run` is no verdict on the program, when a process it needed
        (the program itself, or the interpreter for one of its command
        lines) was never run, or its exit status was lost, so that the run
        may be made again; None when it is to be judged as it is."""
        return None


class Native(Program):
    """The native build: started directly, COMSPEC naming the stand-in interpreter."""

    def __init__(self, tool, interpreter=None, stepped_clock=None):
        self.tool = os.path.abspath(tool)
        self.interpreter = interpreter and os.path.abspath(interpreter)
        self.stepped_clock = stepped_clock

    def command(self, ws, args):
        return [self.tool] + list(args)

    def comspec(self):
        return self.interpreter


class Wine(Program):
    """The Windows program under Wine, started through Wine's own cmd.

    cmd first sets COMSPEC to the stand-in (a Windows program too): Wine
    ignores the Unix value, and its own cmd would be the interpreter, which
    only WineCmd allows.
    `launcher` is tests/windows/wine-run; `wine_prefix` the Wine prefix (a
    folder of the build's), `dll_path` Wine's 32-bit DLLs for a 32-bit
    program (tests/windows/wow64-dlls makes them). They become WINEPREFIX and
    WINEDLLPATH of every run (launch()) and of every call of the launcher
    here. start() keeps a Wine server running with Wine's background
    processes, so that none of them is started later holding a pipe of a
    test open.
    """

    posix = False
    # Every run starts Wine's cmd, then the program, then the interpreter
    # for "cls" and "COLOR B", each a Windows process.
    startup = limits.seconds("SHUTDOWN_TIMER_WINE_STARTUP_SECONDS")
    cycle = limits.seconds("SHUTDOWN_TIMER_WINE_CYCLE_SECONDS")

    def __init__(self, tool, interpreter, launcher, wine_prefix, dll_path=None):
        self.tool = os.path.abspath(tool)
        self.interpreter = interpreter and os.path.abspath(interpreter)
        self.launcher = os.path.abspath(launcher)
        self.wine_prefix = os.path.abspath(wine_prefix)
        self.dll_path = dll_path and os.path.abspath(dll_path)
        self.started = False

    def environment(self, ws=None):
        env = {"WINEPREFIX": self.wine_prefix}
        if self.dll_path:
            env["WINEDLLPATH"] = self.dll_path
        return env

    def command(self, ws, args):
        line = "set COMSPEC=%s&& set FAKE_INTERPRETER_LOG=%s&& %s" % (
            windows_path(self.interpreter), windows_path(ws.interpreter_log),
            " ".join([windows_path(self.tool)] + list(args)))
        return [self.launcher, "cmd", "/c", line]

    def call(self, *args, start=None, **options):
        """Runs the launcher with `args` (start, stop, reg ...) in this
        program's prefix; `start`: a Start whose locale and env apply.
        Returns the subprocess.run result."""
        settings, unset = wishes(start or Start())
        launched = Launch([self.launcher] + list(args),
                          dict(self.environment(), **settings), unset)
        return subprocess.run(launched.argv, env=launched.environment(),
                              stdin=subprocess.DEVNULL, **options)

    def start(self, start=None):
        result = self.call("start", start=start, stdout=subprocess.PIPE, check=True)
        self.started = result.stdout.strip() == b"started"

    def stop(self, start=None):
        if self.started:
            self.call("stop", start=start, check=True)
            self.started = False

    # What Wine's start.exe prints when the process for a program could not
    # be made. cmd gets that answer now and then under WoW64 Wine on a busy
    # machine, before any code of the program has run.
    START_FAILURE = b"ShellExecuteEx failed"

    # What Wine's cmd says when the process for the program could not be
    # made, as if there were no such file: seen once in the emulated machine
    # beside heavy classes, for the program every other run had started.
    # cmd's status for it, 9009, comes back as its low byte.
    NOT_RECOGNISED = b"as an internal or external command, or batch script"
    NOT_RECOGNISED_STATUS = 9009 % 256

    # What glibc's loader says when it fails in a Wine process's exit, a
    # race of Debian 12's glibc and Wine's threads: seen once in CI, on a
    # busy machine, after the program had written all it writes for an
    # unreadable timer.txt; the status came back as 127 in place of 1.
    LOADER_FAILURE = b"Inconsistency detected by ld.so: dl-fini.c"

    def lost_process(self, run):
        if self.failed_to_start(run):
            return "Wine could not start the program (%r)" % (run.output + run.errors).strip()
        if self.LOADER_FAILURE in run.errors and run.status == 127:
            return "Wine's loader failed as the program ended (%r)" % run.errors.strip()
        if self.lost_a_command_line(run):
            return ("Wine never ran the stand-in interpreter for one of the program's command "
                    "lines (received: %s)" % ", ".join(run.commands))
        return None

    def failed_to_start(self, run):
        """True when Wine never started the program: nothing done by it (no
        command line, no power-off), and status 1 with either start.exe's
        message alone or no byte written at all, or cmd's status for a
        command it could not run with its message alone. No byte written
        with status 1 is how a 64-bit run failed beside a busy machine (once
        in CI, once in 160 runs beside three busy loops and a disk writer):
        the program itself never ends so, as every run of it writes the
        interpreter's markers or a message first."""
        written = run.output + run.errors
        if run.commands or run.shutdowns or len(written) >= 200:
            return False
        if run.status == 1:
            return written == b"" or self.START_FAILURE in written
        return (run.status == self.NOT_RECOGNISED_STATUS and run.output == b""
                and self.NOT_RECOGNISED in run.errors)

    def lost_a_command_line(self, run):
        """True when the stand-in interpreter's record has a gap. The program
        hands it its lines in one order: "cls" and "COLOR B" first, a "cls"
        after every frame, the power-off line last when it ends with status
        0; it empties its output before each, and the stand-in writes each
        line's marker. So a line missing from the record (the log, and the
        markers around the frames) is a process Wine never ran, as now and
        then the program itself: seen once in CI, on a busy machine, as
        nine frames and eight "cls" received, where the native build's run
        was alike but for that. A program that really skipped a line does so
        again when the run is made again. Wine's own cmd (WineCmd) leaves no
        record. Where nothing written can be read (its reader gone), the
        record is held to the stepped clock instead: a run that reached its
        target got a "cls" before its first frame and one after each cycle."""
        if self.interpreter is None:
            return False
        if run.commands[:2] != ["cls", "COLOR B"][:len(run.commands)]:
            return True
        if run.status == 0 and run.commands[-1:] != [SHUTDOWN_COMMAND]:
            return True
        if (run.status == 0 and not run.output and run.cycles is not None
                and run.commands.count("cls") < run.cycles + 1):
            return True
        head, cycles = split_cycles(run.output)
        texts = [head] + [text for _, text in cycles]
        markers_after = [marker for marker, _ in cycles] + [None]
        return any(text.count(SHUTDOWN_LABEL) > 1
                   or (SHUTDOWN_LABEL in text and after not in ("cls", None))
                   for text, after in zip(texts, markers_after))


class WineCmd(Wine):
    """The Windows program under Wine with Wine's own cmd.exe as its
    interpreter: COMSPEC stays as Wine sets it. For "shutdown -s -t 1" cmd
    runs the shutdown.exe of the current folder before its own, so a
    recording one (tests/windows/recording_shutdown.cpp) is put there and is
    what runs. It shares the Wine server of the suite's program, which starts
    and stops it.
    """

    # Each line the tool hands cmd (cls, COLOR B, the shutdown) is another
    # Windows process for Wine to start, cmd itself.
    startup = limits.seconds("SHUTDOWN_TIMER_WINE_CMD_STARTUP_SECONDS")
    cycle = limits.seconds("SHUTDOWN_TIMER_WINE_CMD_CYCLE_SECONDS")

    def __init__(self, tool, recording_shutdown, launcher, wine_prefix, dll_path=None):
        super().__init__(tool, None, launcher, wine_prefix, dll_path)
        self.recording_shutdown = os.path.abspath(recording_shutdown)

    def put_recording_shutdown(self, ws):
        shutil.copy(self.recording_shutdown, os.path.join(ws.work, "shutdown.exe"))

    def command(self, ws, args):
        self.put_recording_shutdown(ws)
        line = "set SHUTDOWN_LOG=%s&& %s" % (
            windows_path(ws.shutdown_log), " ".join([windows_path(self.tool)] + list(args)))
        return [self.launcher, "cmd", "/c", line]
