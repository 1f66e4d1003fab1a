"""Runs the tool to its end, or stops it, and gathers what it did."""

import dataclasses
import importlib.util
import math
import os
import re
import signal
import subprocess
import sys
import termios
import threading
import time

from . import limits
from .clock import clock_slowdown, clock_start, remove_faketime_files, slowed, time_of_day
from .launching import Start, launch


def _scripts_module(name):
    """The module scripts/NAME.py of this source tree, which the stage
    runner imports too."""
    path = os.path.join(os.path.dirname(__file__), "..", "..", "..", "scripts", name + ".py")
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


session_processes = _scripts_module("sessions").session_processes


@dataclasses.dataclass(frozen=True)
class Stop:
    """When and how a run is stopped; without `after_tool_seconds` or `when`
    the run must end by itself within time_limit() (see there).

    after_tool_seconds  real seconds before `signal` goes to the tool's process
                        group, the program's start-up time added (on libfaketime's
                        clock, stretched with it by clock_slowdown())
    when                a pattern (bytes regex): stop as soon as standard output holds
                        it; time_limit() (at most WHEN_LIMIT seconds) or
                        `after_tool_seconds` being the limit
    signal              the signal that stops it
    before              called with the process id just before the signal is sent
    """

    after_tool_seconds: float = None
    when: bytes = None
    signal: int = signal.SIGTERM
    before: object = None

    def stops(self):
        return self.after_tool_seconds is not None or self.when is not None


@dataclasses.dataclass(frozen=True)
class Streams:
    """Where the tool's standard streams go.

    stdout  "file", "pipe", "closed" (a pipe whose reader has gone), or "terminal"
            (a pseudo-terminal that passes the bytes unchanged, see open_terminal)
    stderr  a path to write standard error to; None: a file, read back
    closed  descriptors (0, 1, 2) closed in the tool when it starts
    """

    stdout: str = "file"
    stderr: str = None
    closed: tuple = ()


class Run:
    def __init__(self, status, output, commands, shutdowns, errors, shutdown_programs=(),
                 left=(), usage=None, cycles=None):
        self.status = status        # exit status, or the stopping signal as a negative number
        self.output = output        # bytes of standard output
        self.commands = commands    # command lines the stand-in interpreter received
        self.shutdowns = shutdowns  # argument lines the recording `shutdown` and `loginctl` received
        self.errors = errors        # bytes of standard error
        self.shutdown_programs = list(shutdown_programs)  # the program each line went to
        self.left = list(left)      # after a stop: "PID NAME" of its processes still alive
        # The kernel's account of the started process and the children it
        # waited for: CPU seconds.
        self.cpu = usage.ru_utime + usage.ru_stime if usage else None
        # On the stepped clock, for a run that must end by itself: the
        # countdown's cycles before the target (seconds_to_target); None
        # otherwise.
        self.cycles = cycles


# How often a run is made again when Wine lost a process it needed.
WINE_ATTEMPTS = 3


def run(program, ws, timer=None, start=Start(), stop=Stop(), streams=Streams()):
    """Runs the tool in `ws` as `start` says (see launch), to its end or
    until `stop`; `timer`: bytes for timer.txt, None leaves the workspace's
    as it is.

    A run in which Wine lost a process (program.lost_process: it never
    started the program, or the interpreter for one of its command lines,
    or its loader failed as the program ended) is made again, up to
    WINE_ATTEMPTS times, with a line on standard error each time: a process
    that never ran shows nothing of the program."""
    for attempt in range(1, WINE_ATTEMPTS + 1):
        result = run_once(program, ws, timer, start, stop, streams)
        lost = program.lost_process(result)
        if lost is None or attempt == WINE_ATTEMPTS:
            return result
        print("\nharness: %s, attempt %d of %d; running it again" % (lost, attempt, WINE_ATTEMPTS),
              file=sys.stderr, flush=True)


def run_once(program, ws, timer, start, stop, streams):
    """One run, as run() describes."""
    assert stop.when is None or streams.stdout == "file", "Stop(when=...) reads the output file"
    if timer is not None:
        ws.timer(timer)
    ws.clear_logs()
    out_path = os.path.join(ws.root, "stdout")
    err_path = streams.stderr or os.path.join(ws.root, "stderr")
    limit = time_limit(program, ws, timer, start, stop)
    target = target_of(ws, timer)
    expected = expectation(target, start)
    launched = launch(program, ws, start)

    def prepare():
        # As from a terminal: a test runner started in the background ignores
        # SIGINT, and the tool would inherit that.
        for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
            signal.signal(number, signal.SIG_DFL)
        for fd in streams.closed:
            os.close(fd)

    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        output = Output(streams.stdout, out)
        overshoot, cycles = None, None
        if start.stepped_clock and not stop.stops():
            cycles = seconds_to_target(target, start)
            overshoot = frames_past(target, cycles, lambda: output.so_far(out_path), ws)
        proc = subprocess.Popen(launched.argv, cwd=ws.work, env=launched.environment(),
                                stdin=subprocess.DEVNULL, stdout=output.target, stderr=err,
                                start_new_session=True, preexec_fn=prepare)
        output.started(proc)
        try:
            left = wait_or_stop(proc, stop, limit, expected, out_path, overshoot)
        finally:
            end(proc)
            output.finished(proc)
    errors = read_bytes(err_path) if streams.stderr is None else b""
    commands, shutdowns = ws.logs()
    return Run(proc.returncode, output.read(out_path), commands, shutdowns, errors,
               ws.shutdown_programs(), left, proc.usage, cycles)


class Output:
    """The tool's standard output as Streams.stdout says: `target` is what
    the tool is given, read() what it wrote."""

    def __init__(self, mode, out):
        self.mode, self.reader, self.chunks, self.screen = mode, None, [], None
        if mode == "closed":
            reading_end, self.target = os.pipe()
            os.close(reading_end)
        elif mode == "terminal":
            self.screen, self.target = open_terminal()
        elif mode == "pipe":
            self.target = subprocess.PIPE
        else:
            self.target = out

    def started(self, proc):
        """Called once the tool runs: its end is closed here, and a pipe or
        terminal is read as it writes."""
        if self.mode in ("closed", "terminal"):
            os.close(self.target)
        if self.mode == "pipe":
            self.reader = threading.Thread(target=self.pump, args=(proc.stdout,))
        elif self.mode == "terminal":
            self.reader = threading.Thread(
                target=lambda: self.chunks.append(read_terminal(self.screen)))
        if self.reader:
            self.reader.start()

    def pump(self, pipe):
        # In pieces as they come, so that what was written so far can be
        # looked at while the tool runs.
        while True:
            data = os.read(pipe.fileno(), 65536)
            if not data:
                break
            self.chunks.append(data)

    def so_far(self, out_path):
        """What the tool has written until now, where that can be read while
        it runs (a file or a pipe); None otherwise."""
        if self.mode == "pipe":
            return b"".join(self.chunks)
        return read_bytes(out_path) if self.mode == "file" else None

    def finished(self, proc):
        if self.reader:
            self.reader.join()
        if self.mode == "pipe":
            proc.stdout.close()
        elif self.mode == "terminal":
            os.close(self.screen)

    def read(self, out_path):
        if self.mode in ("pipe", "terminal"):
            return b"".join(self.chunks)
        return read_bytes(out_path)


# Real seconds a run is given beyond the moment it should have ended, and
# the limit of a run stopped by a pattern when nothing it does would end it
# sooner (tests/real-time.conf says why).
MARGIN = limits.seconds("SHUTDOWN_TIMER_RUN_MARGIN_SECONDS")
WHEN_LIMIT = limits.seconds("SHUTDOWN_TIMER_RUN_WHEN_LIMIT_SECONDS")


class Overran(AssertionError):
    """A run that should have ended by itself went on past its time limit."""


def target_of(ws, timer):
    """The (hour, minute) the tool reads from timer.txt (`timer`, or the
    workspace's file when None), each number modulo 256 as a signed byte, as
    the tool keeps it; None when it reads no time there and so ends at once.
    Only the head of a regular file is read: nothing that could block."""
    if timer is None:
        if not os.path.isfile(ws.timer_path):
            return None
        try:
            with open(ws.timer_path, "rb") as f:
                timer = f.read(64)
        except OSError:
            return None
    match = re.match(rb"(\d+):(\d+)", timer)
    if match is None:
        return None
    hour, minute = ((int(digits) + 128) % 256 - 128 for digits in match.groups())
    return hour, minute


def seconds_to_target(target, start):
    """Seconds of the tool's clock from its start until it shows the
    target's minute: 0 when it starts inside it or `target` is None (no
    time: it ends at once); None when it never will (a target out of
    range). On the stepped clock that is the number of cycles the countdown
    makes; on libfaketime's or the real clock, real seconds, libfaketime's
    slowed as clock_slowdown() says."""
    if target is None:
        return 0.0
    hour, minute = target
    if not (0 <= hour < 24 and 0 <= minute < 60):
        return None
    if start.stepped_clock:
        begins, speed = time_of_day(start.stepped_clock), 1.0
    else:
        begins, speed = clock_start(slowed(start.clock) if start.clock else None, start.zone)
    lead = ((hour * 60 + minute) * 60 - begins) % 86400
    if lead == 0 or lead > 86400 - 60:  # already inside the target minute
        return 0.0
    return lead / speed


def expectation(target, start):
    """What a run that must end by itself is expected to do, in words."""
    if target is None:
        return "to end at once (no time in timer.txt)"
    clock = ("the stepped clock from " + start.stepped_clock if start.stepped_clock
             else start.clock or "the real clock")
    return "to power off at %02d:%02d on its clock (%s, TZ=%s)" % (target + (clock, start.zone))


def time_limit(program, ws, timer, start, stop=Stop()):
    """Real seconds a run may take before the harness stops it: the one place
    where every run's limit comes from. Only a run that has already gone
    wrong, or one stopped after a time, waits for it.

    With Stop.after_tool_seconds, those and the program's start. Otherwise
    what the run checks decides: a tool that should reach its target (or
    end at once, for a file with no time) gets its start, MARGIN, and the
    time until its clock shows the target minute. On the stepped clock that
    time is the countdown's cycles, each allowed program.cycle real seconds;
    on libfaketime's or the real clock it is real seconds, and the start
    and MARGIN are stretched by clock_slowdown(). A run that can never reach
    its target is given WHEN_LIMIT after its start, and so is a run stopped
    by a pattern, unless its target would come sooner.
    """
    factor = 1.0 if start.stepped_clock else clock_slowdown()
    if stop.after_tool_seconds is not None:
        return (stop.after_tool_seconds + program.startup) * factor
    lead = seconds_to_target(target_of(ws, timer), start)
    if lead is not None and start.stepped_clock:
        lead *= program.cycle
    limit = math.inf if lead is None else lead + (MARGIN + program.startup) * factor
    if stop.when is not None or lead is None:
        return min(limit, (WHEN_LIMIT + program.startup) * factor)
    return limit


def frames_past(target, cycles, written, ws):
    """For a run on the stepped clock that must end by itself: a check that
    holds once the tool has drawn more frames than the `cycles` seconds
    before the target allow, one a second. Counted in what it has `written()`
    so far where that can be read (a file or a pipe: a frame's first line
    names the target), and in the interpreter's log of `cls` commands, one a
    frame and one before the first. Such a tool has passed its target, and
    fails at once rather than at its time limit, which for a Windows program
    is minutes. None when nothing can be counted."""
    if target is None or cycles is None:
        return None
    hour, minute = target
    line = b" %02d:%02d:00\r\n" % (hour, minute)

    def past():
        output = written()
        if output is not None and output.count(line) > cycles:
            return True
        return ws.logs()[0].count("cls") > cycles + 1

    return past


def wait_or_stop(proc, stop, limit, expected, out_path, overshoot=None):
    """Waits for the tool to end, or stops it as `stop` says, `limit` real
    seconds at most; after a stop, the processes of the run still alive (see
    left_in_session). A run that should have ended by itself and is still
    going at its limit, or has drawn more frames than it should
    (`overshoot`, see frames_past), is stopped too, and fails (Overran)."""
    ready = overshoot
    if stop.when is not None:
        pattern = re.compile(stop.when)
        ready = lambda: pattern.search(read_bytes(out_path)) is not None  # noqa: E731
    if wait_for_exit(proc, limit, ready):
        return []
    if not stop.stops():
        why = ("it drew more frames than the seconds before its target" if overshoot and overshoot()
               else "it was still running at %.1f s" % limit)
        raise Overran("expected the tool %s; %s, and was stopped. Its output's end: %r"
                      % (expected, why, read_bytes(out_path)[-300:]))
    if stop.before:
        stop.before(proc.pid)
    os.killpg(proc.pid, stop.signal)
    return left_in_session(proc.pid) if wait_for_exit(proc, 10) else []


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
        alive = ["%d %s" % found for found in session_processes({session})]
        if not alive or time.monotonic() >= deadline:
            return alive
        time.sleep(0.02)


def read_bytes(path):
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


def end(proc):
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
