"""The frame every end-to-end suite runs in: Case, its command line, and the
comparison of the Windows or the arm64 program with the native build."""

import argparse
import contextlib
import os
import re
import subprocess
import sys
import unittest

from .clock import libfaketime, use_stepped_clock
from .launching import Start, Workspace
from .output import NOW_LABEL, REMAINING_LABEL, split_cycles
from .programs import Native, Wine, WineCmd
from .running import Stop, Streams, run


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


CLOCK_DIGITS = re.compile(
    b"(" + re.escape(NOW_LABEL) + b"|" + re.escape(REMAINING_LABEL) + rb") -?\d\d:-?\d\d:-?\d\d")


def without_repeats(items):
    return [item for i, item in enumerate(items) if i == 0 or item != items[i - 1]]


def timing_free(run, stopped):
    """What a run shows whichever seconds it saw, for runs whose seconds
    depend on real time (libfaketime's clock) or on when they were stopped:
    the frames with their clock digits set aside and repeats merged, and the
    command lines with repeats merged."""
    head, cycles = split_cycles(CLOCK_DIGITS.sub(rb"\1 hh:mm:ss", run.output))
    if stopped and cycles and cycles[-1][1] == b"":
        cycles.pop()  # the frame after the last "cls" may still have been buffered
    return run.status, head, without_repeats(cycles), without_repeats(run.commands)


def up_to_the_earlier_stop(got, expected):
    """Two stopped runs' timing_free() up to where the earlier one stopped:
    the signal comes when a run has shown a pattern, and how many cycles a
    run goes on before it lands depends on real time (a native run's cycle
    takes a millisecond, one under Wine or user-mode qemu many). Up to
    there, the two must show the same."""
    (status, head, cycles, commands), (status_e, head_e, cycles_e, commands_e) = got, expected
    n, m = min(len(cycles), len(cycles_e)), min(len(commands), len(commands_e))
    return ((status, head, cycles[:n], commands[:m]),
            (status_e, head_e, cycles_e[:n], commands_e[:m]))


def assert_same_behaviour(program, native, timed, stopped):
    """The suite's program (the Windows or the arm64 one) made the run as
    the native build did."""
    if timed:
        got, expected = timing_free(program, stopped), timing_free(native, stopped)
        if stopped:
            got, expected = up_to_the_earlier_stop(got, expected)
    else:
        got = program.status, program.output, program.commands, program.errors
        expected = native.status, native.output, native.commands, native.errors
    if got != expected:
        raise AssertionError("the program and the native build differ%s:\n"
                             "  program: %r\n  native:  %r"
                             % (" (clock digits set aside)" if timed else "", got, expected))


def readable(data):
    """Bytes the tool wrote as text: code page 932 decoded, control bytes and
    undecodable ones escaped (\\r, \\x0c, \\x82)."""
    text = data.decode("cp932", errors="backslashreplace")
    return "".join(repr(c)[1:-1] if ord(c) < 0x20 or c == "\x7f" else c for c in text)


def assert_same_bytes(got, expected, msg=None):
    """assertEqual for bytes: the first difference, then both as text (code
    page 932) and as bytes."""
    if got == expected:
        return
    at = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
              min(len(got), len(expected)))
    message = ("bytes differ from byte %d on (%d bytes, %d expected)\n"
               "  text:     %s\n  expected: %s\n  bytes:    %r\n  expected: %r"
               % (at, len(got), len(expected), readable(got), readable(expected), got,
                  expected))
    raise AssertionError(message + ("\n" + msg if msg else ""))


def describe(run):
    """A run in a few lines, for a failure's message."""
    return ("the run: status %d, %d bytes of output, standard error %r,\n"
            "  command lines %r, power-off calls %r"
            % (run.status, len(run.output), run.errors[-300:], run.commands, run.shutdowns))


class Case(unittest.TestCase):
    """A test of the program the suite was started with (`program`).

    self.ws is a workspace for the whole test; self.row(...) is a subTest
    with a workspace of its own, so that one row's leftovers never touch the
    next. self.run_tool(ws, timer=..., start=Start(...), stop=Stop(...),
    streams=Streams(...)) is harness.run() of the suite's program (ws: self.ws
    when None); when the suite compares with a native build (`compared`),
    that build makes the same run next and any difference fails the test.
    """

    program = None
    compared = None
    last_run = None  # what run_tool() returned last, for a failing row's message
    wine_cmd = None  # the Windows program with Wine's own cmd.exe as interpreter, if given

    def setUp(self):
        self.ws = Workspace()
        self.addTypeEqualityFunc(bytes, assert_same_bytes)

    def tearDown(self):
        self.ws.close()

    @contextlib.contextmanager
    def row(self, behaviour=None, **params):
        """A failing row also shows what its last run did beyond what the
        assertion compared: its status, standard error and command lines."""
        with self.subTest(behaviour, **params), Workspace() as ws:
            self.last_run = None
            try:
                yield ws
            except AssertionError as failure:
                if self.last_run is not None:
                    failure.add_note(describe(self.last_run))
                raise

    def skip_unless_posix(self):
        if not self.program.posix:
            self.skipTest("COMSPEC unset and a `shutdown` on PATH are the POSIX build's own; "
                          "Windows always has an interpreter")

    def run_tool(self, ws=None, program=None, timer=None, start=Start(), stop=Stop(),
                 streams=Streams()):
        """run() in ws of `program`, the suite's own when None; only the
        suite's own is compared with the native build."""
        ws = ws or self.ws
        result = self.last_run = run(program or self.program, ws, timer, start, stop, streams)
        if self.compared is not None and program is None:
            native = run(self.compared, ws, None, start, stop, streams)
            stopped = stop.stops()
            # On the stepped clock both see the same seconds: the same bytes.
            timed = stopped or start.clock is not None
            assert_same_behaviour(result, native, timed, stopped)
        return result


class PosixCase(Case):
    """A test of what only the POSIX build has: COMSPEC unset, the guard, a
    terminal. The Windows program's suites do not register these classes
    (tests/CMakeLists.txt); run there anyway, they are skipped."""

    def setUp(self):
        if not self.program.posix:
            self.skipTest("the POSIX build's own; the Windows program always has an "
                          "interpreter, and its console is another device")
        super().setUp()


def main(description):
    """Parses the suite's command line, sets Case's program and runs the
    tests of __main__; exits with their verdict."""
    parser = argparse.ArgumentParser(
        description=description, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Every other argument goes to unittest, which picks the tests:\n"
               "  CLASS, CLASS.test_name  one class or one test (the ctest test NAME.CLASS "
               "runs the first)\n"
               "  -k PATTERN              only the tests whose name holds PATTERN "
               "(a substring, or a\n"
               "                          wildcard pattern such as '*zone*')\n"
               "  -f                      stop at the first failure")
    parser.add_argument("--stepped-clock", metavar="LIBRARY", required=True,
                        help="the stepped clock's preload library (the native build's "
                             "tests/stepped_clock.so)")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--interpreter", required=True)
    parser.add_argument("--wine", metavar="LAUNCHER",
                        help="run the Windows program under Wine through LAUNCHER (wine-run)")
    parser.add_argument("--wine-prefix", metavar="DIR", help="with --wine: Wine's prefix")
    parser.add_argument("--wine-dll-path", metavar="DIR",
                        help="with --wine: Wine's 32-bit DLLs, for a 32-bit program "
                             "(tests/windows/wow64-dlls makes them)")
    parser.add_argument("--native-tool", help="the native build to compare every run with "
                        "(that of the Windows or the arm64 program)")
    parser.add_argument("--native-interpreter", help="its stand-in interpreter")
    parser.add_argument("--recording-shutdown", metavar="SHUTDOWN_EXE",
                        help="with --wine: also run cases with Wine's own cmd.exe as the "
                             "interpreter, SHUTDOWN_EXE put in the working folder")
    args, rest = parser.parse_known_args()
    libfaketime()  # exits early when it is missing
    use_stepped_clock(args.stepped_clock)
    if bool(args.wine) != bool(args.wine_prefix) or (args.wine_dll_path and not args.wine):
        parser.error("--wine and --wine-prefix go together; --wine-dll-path needs them")
    if args.wine:
        wine = (args.wine, args.wine_prefix, args.wine_dll_path)
        Case.program = Wine(args.tool, args.interpreter, *wine)
        if args.recording_shutdown:
            Case.wine_cmd = WineCmd(args.tool, args.recording_shutdown, *wine)
    else:
        Case.program = Native(args.tool, args.interpreter)
    if args.native_tool or args.native_interpreter:
        if not (args.native_tool and args.native_interpreter):
            parser.error("--native-tool and --native-interpreter go together")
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
