"""Runs the real shutdown_timer binary for the end-to-end suites and the benchmark.

Nothing started here can power the machine off. A run either names the
stand-in interpreter in COMSPEC, which only records the command lines it is
given and prints them as markers ("<cls>") into the same standard output, or
(COMSPEC unset) is started through tests/e2e/private-sbin: in a private mount
namespace where /usr/sbin and /sbin hold only a recording `shutdown` (or
nothing), the only one the tool can find besides those on PATH, which the
guard checks too. A run the guard cannot make safe is refused, not started.
Or (the Windows program with Wine's own cmd as the interpreter) it finds a
recording shutdown.exe in the working folder.

The clock is set with libfaketime, preloaded into the tool with FAKETIME set
in its environment; the speed factor ("x10") also shortens the one-second
pauses. No `faketime` wrapper process stands between a test and the tool: a
wrapper that is stopped leaves its shared-memory files in /dev/shm, and a
later wrapper that gets the same process id then fails at once.

    program = harness.Native(tool, interpreter)
    with harness.Workspace() as ws:
        run = harness.run(program, ws, timer=b"22:00", clock="@2026-12-11 21:59:56 x10")
        run.status, run.output, run.commands, run.shutdowns

The Windows program runs under Wine through `Wine(tool, interpreter,
launcher)` in the same way; start() it before the first run, stop() it after
the last. `WineCmd(tool, recording_shutdown, launcher)` runs it with Wine's
own cmd as the interpreter, in the same Wine server.
"""

import argparse
import contextlib
import glob
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import sysconfig
import tempfile
import termios
import threading
import time
import unittest

# What the tool writes, in code page 932.
SHUTDOWN_LABEL = bytes.fromhex("8356 8383 8362 8367 835F 8345 8393 8E9E 8D8F")
NOW_LABEL = bytes.fromhex("8CBB8DDD8E9E8D8F")
REMAINING_LABEL = bytes.fromhex("8E6382E88E9E8AD4")
FRAME = re.compile(
    re.escape(SHUTDOWN_LABEL) + rb" (-?\d\d):(-?\d\d):00\r\n"
    + re.escape(NOW_LABEL) + rb" (\d\d):(\d\d):(\d\d)\r\n"
    + re.escape(REMAINING_LABEL) + rb" (-?\d\d):(-?\d\d):(-?\d\d)\Z")
MARKER = re.compile(rb"<([^<>]*)>")

SETUP = b"<cls><COLOR B>"  # the stand-in's markers for the first two command lines
SHUTDOWN = "shutdown -s -t 1"
# Logs its arguments, one line a call, and the path it was started as.
RECORDING_SHUTDOWN = """#!/bin/sh
echo "$*" >> "$SHUTDOWN_LOG"
echo "$0" >> "$SHUTDOWN_LOG.programs"
"""
PRIVATE_SBIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "private-sbin")

FAKETIME_FMT = "%Y-%m-%d %H:%M:%S"


def split_cycles(output):
    """The output between the interpreter's markers: (head, [(marker, text after it)])."""
    parts = MARKER.split(output)
    head, rest = parts[0], parts[1:]
    return head, [(rest[i].decode(), rest[i + 1]) for i in range(0, len(rest), 2)]


def remaining(hour, minute, h, m, s):
    """The time from h:m:s to the next hour:minute:00, for in-range targets."""
    left = ((hour * 60 + minute) * 60 - (h * 60 + m) * 60 - s) % 86400
    return left // 3600, left // 60 % 60, left % 60


def libfaketime():
    """The path of the libfaketime preload library, or exits naming the package."""
    multiarch = sysconfig.get_config_var("MULTIARCH") or "*"
    patterns = ["/usr/lib/%s/faketime/libfaketime.so.1" % multiarch,
                "/usr/lib/*/faketime/libfaketime.so.1",
                "/usr/lib64/faketime/libfaketime.so.1",
                "/usr/lib/faketime/libfaketime.so.1",
                "/usr/local/lib/faketime/libfaketime.so.1"]
    for pattern in patterns:
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    sys.exit("libfaketime is missing: install the Debian package libfaketime")


def clock_environment(clock):
    """The variables that give a process libfaketime's clock.

    `clock` is a FAKETIME value: "@2026-12-11 21:59:56" starts the clock at
    that local time when the process starts, " x10" after it runs it ten
    times as fast, "+5s" offsets the real clock. Every process started with
    these variables keeps its own clock, from its own start. A clock
    without "@" or "+" stands still.
    """
    preload = [libfaketime()] + [p for p in os.environ.get("LD_PRELOAD", "").split(":") if p]
    return {"LD_PRELOAD": ":".join(preload), "FAKETIME": clock, "FAKETIME_FMT": FAKETIME_FMT}


def remove_faketime_files(pid):
    """Removes the shared-memory files libfaketime made for process `pid`, if
    any: a stale pair would make a later `faketime` wrapper that gets the same
    process id fail at once."""
    for name in ("faketime_shm_%d" % pid, "sem.faketime_sem_%d" % pid):
        try:
            os.remove(os.path.join("/dev/shm", name))
        except FileNotFoundError:
            pass


def ensure_locale(name):
    """Makes the locale `name` ("ja_JP.eucJP": language, then code set) when
    the system lacks it, with localedef as root or through sudo. Debian keeps
    only the locales chosen at installation; the definitions come with the
    package `locales`."""
    def normal(locale_name):
        language, _, code_set = locale_name.partition(".")
        return language + "." + re.sub("[^0-9a-z]", "", code_set.lower())
    present = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if normal(name) in {normal(n) for n in present}:
        return
    language, code_set = name.split(".")
    code_set = {"eucJP": "EUC-JP", "utf8": "UTF-8"}.get(code_set, code_set)
    sudo = [] if os.geteuid() == 0 else ["sudo", "-n"]
    made = subprocess.run(sudo + ["localedef", "-i", language, "-f", code_set, name],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if made.returncode > 1:  # 1: made, with warnings
        raise RuntimeError("cannot make the locale %s (the Debian package locales, and root, are "
                 "needed): %s" % (name, made.stderr.strip()))


def zone_where(hour, minute, second):
    """A POSIX TZ value whose local time now is hour:minute:second, for runs on
    the real clock (libfaketime's clock cannot be had by every run). `second`
    may be negative: zone_where(22, 0, -6) is six seconds before 22:00."""
    offset = int((hour * 60 + minute) * 60 + second - time.time() % 86400) % 86400
    return "XXX-%d:%02d:%02d" % (offset // 3600, offset // 60 % 60, offset % 60)


def windows_path(path):
    """The path as a Windows program under Wine sees it (Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Native:
    """The native build: started directly, COMSPEC naming the stand-in interpreter."""

    posix = True
    startup = 0.0  # real seconds the program may take to start

    def __init__(self, tool, interpreter):
        self.tool = os.path.abspath(tool)
        self.interpreter = os.path.abspath(interpreter)

    def command(self, ws, args):
        return [self.tool] + list(args)

    def comspec(self):
        return self.interpreter

    def environment(self):
        return dict(os.environ)

    def start(self):
        pass

    def stop(self):
        pass

    def failed_to_start(self, run):
        return False


class Wine:
    """The Windows program under Wine, started through Wine's own cmd.

    cmd first sets COMSPEC to the stand-in (a Windows program too): Wine
    ignores the Unix value, and its own cmd would be the interpreter, which
    only WineCmd allows.
    `launcher` is tests/windows/wine-run, which holds the tests' Wine prefix;
    its `start` keeps a Wine server running with Wine's background processes,
    so that none of them is started later holding a pipe of a test open.
    """

    posix = False
    startup = 1.0

    def __init__(self, tool, interpreter, launcher, prefix=None, dll_path=None):
        self.tool = os.path.abspath(tool)
        self.interpreter = interpreter and os.path.abspath(interpreter)
        self.launcher = os.path.abspath(launcher)
        self.prefix = prefix  # WINEPREFIX, when not the launcher's default
        self.dll_path = dll_path  # WINEDLLPATH: Wine's 32-bit DLLs, for a 32-bit program
        self.started = False

    def environment(self):
        env = dict(os.environ)
        if self.prefix:
            env["WINEPREFIX"] = self.prefix
        if self.dll_path:
            env["WINEDLLPATH"] = self.dll_path
        return env

    def command(self, ws, args):
        line = "set COMSPEC=%s&& set FAKE_INTERPRETER_LOG=%s&& %s" % (
            windows_path(self.interpreter), windows_path(ws.interpreter_log),
            " ".join([windows_path(self.tool)] + list(args)))
        return [self.launcher, "cmd", "/c", line]

    def comspec(self):
        return None  # set inside the command line

    def start(self):
        result = subprocess.run([self.launcher, "start"], env=self.environment(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, check=True)
        self.started = result.stdout.strip() == b"started"

    def stop(self):
        if self.started:
            subprocess.run([self.launcher, "stop"], env=self.environment(),
                           stdin=subprocess.DEVNULL, check=True)
            self.started = False

    # What Wine's start.exe prints when the process for a program could not
    # be made. cmd gets that answer now and then for the 32-bit program under
    # WoW64 Wine on a busy machine (once in CI, never in hundreds of runs by
    # hand), before any code of the program has run.
    START_FAILURE = b"ShellExecuteEx failed"

    def failed_to_start(self, run):
        """True when Wine never started the program: start.exe's message, status 1,
        nothing run by the program and nothing else written."""
        return (run.status == 1 and not run.commands and not run.shutdowns
                and self.START_FAILURE in run.output + run.errors
                and len(run.output + run.errors) < 200)


class WineCmd(Wine):
    """The Windows program under Wine with Wine's own cmd.exe as its
    interpreter: COMSPEC stays as Wine sets it. For "shutdown -s -t 1" cmd
    runs the shutdown.exe of the current folder before its own, so a
    recording one (tests/windows/recording_shutdown.cpp) is put there and is
    what runs: nothing can power anything off. It shares the Wine server of
    the suite's program, which starts and stops it.
    """

    def __init__(self, tool, recording_shutdown, launcher, prefix=None):
        super().__init__(tool, None, launcher, prefix)
        self.recording_shutdown = os.path.abspath(recording_shutdown)

    def command(self, ws, args):
        shutil.copy(self.recording_shutdown, os.path.join(ws.work, "shutdown.exe"))
        line = "set SHUTDOWN_LOG=%s&& %s" % (
            windows_path(ws.shutdown_log), " ".join([windows_path(self.tool)] + list(args)))
        return [self.launcher, "cmd", "/c", line]


class Run:
    def __init__(self, status, output, commands, shutdowns, errors, seconds,
                 shutdown_programs=(), left=(), usage=None):
        self.status = status        # exit status, or the stopping signal as a negative number
        self.output = output        # bytes of standard output
        self.commands = commands    # command lines the stand-in interpreter received
        self.shutdowns = shutdowns  # argument lines the recording `shutdown` received
        self.errors = errors        # bytes of standard error
        self.seconds = seconds      # real time from start to end
        self.shutdown_programs = list(shutdown_programs)  # the `shutdown` each line went to
        self.left = list(left)      # after a stop: "PID NAME" of its processes still alive
        # The kernel's account of the started process and the children it
        # waited for: CPU seconds, and the largest peak resident set in KiB.
        self.cpu = usage.ru_utime + usage.ru_stime if usage else None
        self.peak_kib = usage.ru_maxrss if usage else None


class Workspace:
    """A folder of its own: `work` (the current folder, with timer.txt), a
    recording `shutdown` in `bin`, and the two logs. One per test row."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="st-e2e-")
        self.bin = os.path.join(self.root, "bin")
        self.work = os.path.join(self.root, "work")
        os.mkdir(self.bin)
        os.mkdir(self.work)
        shutdown = os.path.join(self.bin, "shutdown")
        with open(shutdown, "w") as f:
            f.write(RECORDING_SHUTDOWN)
        os.chmod(shutdown, 0o755)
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

    def settings(self, program, comspec=True, clock=None, shutdown_on_path=True, zone="UTC"):
        """The variables a run sets on top of this process's environment (which
        loses COMSPEC)."""
        values = {
            # Without the recording `shutdown`, PATH leads nowhere.
            "PATH": (self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
                     if shutdown_on_path else self.work),
            "SHUTDOWN_LOG": self.shutdown_log,
            "FAKE_INTERPRETER_LOG": self.interpreter_log,
            "TZ": zone,
        }
        if comspec and program.comspec():
            values["COMSPEC"] = program.comspec()
        if clock:
            values.update(clock_environment(clock))
        return values

    def environment(self, program, env=None, **settings):
        result = program.environment()
        result.pop("COMSPEC", None)
        result.update(self.settings(program, **settings))
        result.update(env or {})
        return result

    def logs(self):
        """The interpreter's command lines and the argument lines of `shutdown`."""
        return self.lines(self.interpreter_log), self.lines(self.shutdown_log)

    def shutdown_programs(self):
        """The path of the recording `shutdown` each call was made to."""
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


def guard(program, ws, comspec=True, shutdown_found=True):
    """What a run of the POSIX build with COMSPEC unset is started through:
    private-sbin, with the workspace's recording `shutdown` in /usr/sbin and
    /sbin, or nothing there when `shutdown_found` is false. Empty otherwise."""
    if comspec or not program.posix:
        return []
    return [PRIVATE_SBIN, os.path.join(ws.bin, "shutdown") if shutdown_found else "--none"]


def start_command(program, ws, args=(), comspec=True, prefix=(), clock=None,
                  shutdown_found=True):
    """The command that starts the tool: every run, terminal runs and the
    benchmark's included, is started by what this returns.

    `prefix` comes before the tool (setpriv, a measuring program), and the
    guard before that (see guard()). The clock goes to the tool alone:
    libfaketime makes its shared-memory files in the first process it is
    loaded into, and a prefix that changes user would make them unreadable to
    the tool. (With neither guard nor prefix the variables are in the run's
    environment instead, see clock_environment.)
    """
    prefix = guard(program, ws, comspec, shutdown_found) + list(prefix)
    command = program.command(ws, args)
    if prefix and clock:
        command = (["/usr/bin/env"] + ["%s=%s" % kv for kv in clock_environment(clock).items()]
                   + command)
    return prefix + command


# How often a run is started again when Wine could not start the program.
WINE_START_ATTEMPTS = 3


def run(program, ws, **kwargs):
    """Runs the tool in `ws` (see run_once for the arguments). A run that
    Wine could not even start is started again, up to WINE_START_ATTEMPTS
    times, with a line on standard error each time: no code of the program
    ran, so there is no behaviour of it to judge."""
    for attempt in range(1, WINE_START_ATTEMPTS + 1):
        result = run_once(program, ws, **kwargs)
        if not program.failed_to_start(result) or attempt == WINE_START_ATTEMPTS:
            return result
        print("\nharness: Wine could not start the program (%r), attempt %d of %d; "
              "starting it again" % ((result.output + result.errors).strip(), attempt,
                                     WINE_START_ATTEMPTS), file=sys.stderr, flush=True)


def run_once(program, ws, timer=None, clock=None, comspec=True, env=None, args=(),
             stop_after=None, stop_when=None, before_stop=None, stop_signal=signal.SIGTERM,
             stdout="file", stderr=None, closed=(), shutdown_on_path=True, zone="UTC",
             prefix=()):
    """Runs the tool in `ws` to its end, or stops it after `stop_after` seconds.

    timer       bytes for timer.txt; None leaves the workspace's timer.txt as it is
    clock       a FAKETIME value (see clock_environment); None: the real clock
    comspec     True: COMSPEC names the stand-in; False: unset, and the recording
                `shutdown` is first on PATH and alone in /usr/sbin and /sbin (see
                guard()); with shutdown_on_path=False there is none anywhere
    env         variables to set on top of everything else
    stop_after  real seconds (the program's start-up time added) before stop_signal
                goes to the tool's process group; None: it must end within 30 s
    stop_when   a pattern (bytes regex): stop as soon as standard output holds it,
                stop_after (30 s when None) being the limit
    before_stop called with the process id just before the stop signal is sent
    stdout      "file", "pipe", "closed" (a pipe whose reader has gone), or "terminal"
                (a pseudo-terminal that passes the bytes unchanged, see open_terminal)
    stderr      a path to write standard error to; None: a file, read back
    closed      descriptors (0, 1, 2) closed in the tool when it starts
    prefix      a command that starts the tool (setpriv, ...)
    """
    if timer is not None:
        ws.timer(timer)
    ws.clear_logs()
    if stop_after is not None:
        stop_after += program.startup
    out_path = os.path.join(ws.root, "stdout")
    err_path = stderr or os.path.join(ws.root, "stderr")
    before = guard(program, ws, comspec, shutdown_on_path) + list(prefix)
    environment = ws.environment(program, env, comspec=comspec,
                                 clock=None if before else clock,
                                 shutdown_on_path=shutdown_on_path, zone=zone)
    command = start_command(program, ws, args, comspec, prefix, clock, shutdown_on_path)

    def prepare():
        # As from a terminal: a test runner started in the background ignores
        # SIGINT, and the tool would inherit that.
        for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
            signal.signal(number, signal.SIG_DFL)
        for fd in closed:
            os.close(fd)

    piped = []
    left = []
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        if stdout == "closed":
            reader, target = os.pipe()
            os.close(reader)
        elif stdout == "terminal":
            screen, target = open_terminal()
        else:
            target = subprocess.PIPE if stdout == "pipe" else out
        started = time.monotonic()
        proc = subprocess.Popen(command, cwd=ws.work, env=environment, stdin=subprocess.DEVNULL,
                                stdout=target, stderr=err, start_new_session=True,
                                preexec_fn=prepare)
        if stdout in ("closed", "terminal"):
            os.close(target)
        reading = None
        if stdout == "pipe":
            reading = threading.Thread(target=lambda: piped.append(proc.stdout.read()))
            reading.start()
        elif stdout == "terminal":
            reading = threading.Thread(target=lambda: piped.append(read_terminal(screen)))
            reading.start()
        ready = None
        if stop_when is not None:
            assert stdout == "file", "stop_when reads the output file"
            pattern = re.compile(stop_when)
            ready = lambda: pattern.search(read_file(out_path)) is not None  # noqa: E731
        try:
            if not wait_for_exit(proc, stop_after or 30, ready):
                if stop_after is None and stop_when is None:
                    raise subprocess.TimeoutExpired(command, 30)
                if before_stop:
                    before_stop(proc.pid)
                os.killpg(proc.pid, stop_signal)
                if wait_for_exit(proc, 10):
                    left = left_in_session(proc.pid)
        finally:
            stop(proc)
            if reading:
                reading.join()
                if stdout == "pipe":
                    proc.stdout.close()
                else:
                    os.close(screen)
        seconds = time.monotonic() - started
    if stdout in ("pipe", "terminal"):
        output = piped[0] if piped else b""
    else:
        with open(out_path, "rb") as f:
            output = f.read()
    errors = b""
    if stderr is None:
        with open(err_path, "rb") as f:
            errors = f.read()
    commands, shutdowns = ws.logs()
    return Run(proc.returncode, output, commands, shutdowns, errors, seconds,
               ws.shutdown_programs(), left, proc.usage)


def open_terminal():
    """A pseudo-terminal: (the reading end, the terminal for the tool). Output
    processing is off, so what the tool writes is read byte for byte (no LF
    made CR LF)."""
    screen, terminal = os.openpty()
    attributes = termios.tcgetattr(terminal)
    attributes[1] &= ~termios.OPOST
    termios.tcsetattr(terminal, termios.TCSANOW, attributes)
    return screen, terminal


def read_terminal(screen):
    """Everything written to the terminal until the last process holding it
    has closed it."""
    chunks = []
    while True:
        try:
            chunk = os.read(screen, 4096)
        except OSError:  # EIO: no process holds the terminal any more
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def left_in_session(session, settle=1.0):
    """The processes still alive in the run's session (the tool leads it) once
    the tool has ended, given `settle` seconds to end: "PID NAME" each. A
    zombie counts as ended: its parent may simply not reap it."""
    deadline = time.monotonic() + settle
    while True:
        alive = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % entry) as f:
                    stat = f.read()
            except OSError:
                continue  # ended meanwhile
            # "PID (NAME) STATE PPID PGRP SESSION ..."; NAME may hold spaces.
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state, _, _, sid = stat[stat.rindex(")") + 2:].split()[:4]
            if state not in "ZX" and int(sid) == session:
                alive.append("%s %s" % (entry, name))
        if not alive or time.monotonic() >= deadline:
            return alive
        time.sleep(0.02)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for_exit(proc, seconds, ready=None):
    """Waits up to `seconds` for the process to end, or until ready() holds,
    leaving it unreaped (so that its process id cannot be reused yet); True
    when it has ended."""
    deadline = time.monotonic() + seconds
    while True:
        if os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
            return True
        if time.monotonic() >= deadline or (ready and ready()):
            return False
        time.sleep(0.01)


def stop(proc):
    """Ends what is left of a run: the process, anything left in its process
    group, and the shared-memory files libfaketime made for it.

    libfaketime makes them in the first process it is loaded into and removes
    them when that process exits normally; a process that is stopped, or that
    exec()s another program (the Wine launcher, setpriv), leaves them behind.
    They are removed while the process is still unreaped, so that its id
    names no other process yet.
    """
    if not wait_for_exit(proc, 0):
        os.killpg(proc.pid, signal.SIGKILL)
        wait_for_exit(proc, 10)
    remove_faketime_files(proc.pid)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    _, status, proc.usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)


class Terminal:
    """A tmux server of its own, with one pane of the given size."""

    def __init__(self, width=60, height=12):
        self.socket = "st-e2e-%d-%d" % (os.getpid(), id(self))
        self.width, self.height = width, height
        self.pid_file = None

    def tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-L", self.socket, "-u", "-f", os.devnull] + list(args),
                              env=env or dict(os.environ, LANG="C.UTF-8"), check=True,
                              stdin=subprocess.DEVNULL, capture_output=True).stdout.decode("utf-8")

    def start(self, program, ws, clock=None, comspec=False, lang="C.UTF-8", zone="UTC",
              args=(), prefix=(), then="echo EXIT=$?; sleep 60"):
        """Starts the tool in the pane, in ws.work; `then` runs after it ends."""
        before = guard(program, ws, comspec) + list(prefix)
        settings = ws.settings(program, comspec=comspec, clock=None if before else clock,
                               zone=zone)
        settings["LANG"] = lang
        # The tool's process id is kept, for close().
        self.pid_file = os.path.join(ws.root, "terminal.pid")
        line = shlex.join(["sh", "-c", 'echo $$ > "$0"; exec "$@"', self.pid_file,
                           "env", "-u", "COMSPEC"] + ["%s=%s" % kv for kv in settings.items()]
                          + start_command(program, ws, args, comspec, prefix, clock))
        self.tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                  "-c", ws.work, line + "; " + then)

    def screen(self):
        """The visible pane, with its colour sequences."""
        return self.tmux("capture-pane", "-p", "-e")

    def history(self):
        """The pane and its scrollback, text only."""
        return self.tmux("capture-pane", "-p", "-S", "-")

    def close(self):
        """Ends the server, the tool with it, and removes what libfaketime
        left for a tool that did not end by itself."""
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], stdin=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        if not self.pid_file or not os.path.exists(self.pid_file):
            return
        with open(self.pid_file) as f:
            pid = int(f.read())
        deadline = time.monotonic() + 5
        while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
            time.sleep(0.02)
        remove_faketime_files(pid)


# ---- The suites' shared frame ----

CLOCK_DIGITS = re.compile(
    b"(" + re.escape(NOW_LABEL) + b"|" + re.escape(REMAINING_LABEL) + rb") -?\d\d:-?\d\d:-?\d\d")


def without_repeats(items):
    return [item for i, item in enumerate(items) if i == 0 or item != items[i - 1]]


def timing_free(run, stopped):
    """What a run with a fast clock shows whichever seconds it saw: the
    frames with their clock digits set aside and repeats merged, and the
    command lines with repeats merged."""
    head, cycles = split_cycles(CLOCK_DIGITS.sub(rb"\1 hh:mm:ss", run.output))
    if stopped and cycles and cycles[-1][1] == b"":
        cycles.pop()  # the frame after the last "cls" may still have been buffered
    return run.status, head, without_repeats(cycles), without_repeats(run.commands)


def assert_same_behaviour(windows, native, timed, stopped):
    if timed:
        got, expected = timing_free(windows, stopped), timing_free(native, stopped)
    else:
        got = windows.status, windows.output, windows.commands, windows.errors
        expected = native.status, native.output, native.commands, native.errors
    if got != expected:
        raise AssertionError("the Windows and the native program differ%s:\n"
                             "  Windows: %r\n  native:  %r"
                             % (" (clock digits set aside)" if timed else "", got, expected))


class Case(unittest.TestCase):
    """A test of the program the suite was started with (`program`).

    self.ws is a workspace for the whole test; self.row(...) is a subTest
    with a workspace of its own, so that one row's leftovers never touch the
    next. self.run(ws, ...) takes run()'s arguments; when the suite compares
    with a native build (`compared`), that build makes the same run next and
    any difference fails the test.
    """

    program = None
    compared = None
    wine_cmd = None  # the Windows program with Wine's own cmd.exe as interpreter, if given

    def setUp(self):
        self.ws = Workspace()

    def tearDown(self):
        self.ws.close()

    @contextlib.contextmanager
    def row(self, behaviour=None, **params):
        with self.subTest(behaviour, **params), Workspace() as ws:
            yield ws

    def skip_unless_posix(self):
        if not self.program.posix:
            self.skipTest("COMSPEC unset and a `shutdown` on PATH are the POSIX build's own; "
                          "Windows always has an interpreter")

    def run_tool(self, ws=None, program=None, **kwargs):
        ws = ws or self.ws
        result = run(program or self.program, ws, **kwargs)
        if self.compared is not None and program is None:
            native = run(self.compared, ws, **dict(kwargs, timer=None))
            clock = kwargs.get("clock")
            stopped = kwargs.get("stop_after") is not None or kwargs.get("stop_when") is not None
            assert_same_behaviour(result, native, stopped or (clock is not None and " x" in clock),
                                  stopped)
        return result


def main(description):
    """Parses the suite's command line, sets Case's program and runs the
    tests of __main__; exits with their verdict."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--interpreter", required=True)
    parser.add_argument("--wine", metavar="LAUNCHER",
                        help="run the Windows program under Wine through LAUNCHER (wine-run)")
    parser.add_argument("--native-tool", help="the native build to compare every run with")
    parser.add_argument("--native-interpreter", help="its stand-in interpreter")
    parser.add_argument("--recording-shutdown", metavar="SHUTDOWN_EXE",
                        help="with --wine: also run cases with Wine's own cmd.exe as the "
                             "interpreter, SHUTDOWN_EXE put in the working folder")
    args, rest = parser.parse_known_args()
    libfaketime()  # exits early when it is missing
    if args.wine:
        Case.program = Wine(args.tool, args.interpreter, args.wine)
        if args.recording_shutdown:
            Case.wine_cmd = WineCmd(args.tool, args.recording_shutdown, args.wine)
    else:
        Case.program = Native(args.tool, args.interpreter)
    if args.native_tool or args.native_interpreter:
        if not (args.native_tool and args.native_interpreter and args.wine):
            parser.error("--native-tool and --native-interpreter go together, with --wine")
        for path in (args.native_tool, args.native_interpreter):
            if not os.access(path, os.X_OK):
                sys.exit("%s is missing: build the native preset (default) first" % path)
        Case.compared = Native(args.native_tool, args.native_interpreter)
    Case.program.start()
    try:
        result = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2,
                               exit=False).result
    finally:
        Case.program.stop()
    sys.exit(not result.wasSuccessful())
