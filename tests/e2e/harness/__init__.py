"""Runs the real shutdown_timer binary for the end-to-end suites, the
screenshots and the benchmark. No test can power anything off:
docs/DEVELOPING.md#how-no-test-can-power-anything-off.

    program = harness.Native(tool, interpreter)
    harness.use_stepped_clock("build/default/tests/stepped_clock.so")
    with harness.Workspace() as ws:
        run = harness.run(program, ws, timer=b"22:00",
                          start=harness.Start(stepped_clock="2026-12-11 21:59:56"))
        run.status, run.output, run.commands, run.shutdowns

programs  what a run starts: Program, and Native, Wine, WineCmd derived from it
clock     the stepped clock of the suites' runs, libfaketime's real-time clock (no
          `faketime` wrapper), zones on the real clock
launching Workspace, Start, and launch(): the command line and environment of every run;
          for_another_user(), the copy of a build that another user runs
running   run() with its Stop and Streams, each run's time limit, and ending what a
          run left
terminal  the tool in a tmux pane
output    the labels and frames the tool writes, the stand-in's markers
case      Case and PosixCase, the suites' frame, and main(), their command line

The Windows program runs under Wine through `Wine(tool, interpreter,
launcher, wine_prefix, dll_path)` in the same way; start() it before the
first run, stop() it after the last. `WineCmd(tool, recording_shutdown,
launcher, wine_prefix, dll_path)` runs it with Wine's own cmd as the
interpreter, in the same Wine server.
"""

from . import limits
from .case import Case, PosixCase, ensure_locale, main
from .clock import (clock_slowdown, copy_stepped_clock, libfaketime, remove_faketime_files,
                    use_stepped_clock, zone_where)
from .launching import PRIVATE_SBIN, Start, Workspace, for_another_user, launch
from .output import (FRAME, LABEL_TEXTS, NOW_LABEL, NOW_TEXT, REMAINING_LABEL, REMAINING_TEXT,
                     SETUP, SHUTDOWN_COMMAND, SHUTDOWN_LABEL, SHUTDOWN_TEXT, remaining,
                     split_cycles)
from .programs import Native, Program, Wine, WineCmd, windows_path
from .running import MARGIN, Overran, Run, Stop, Streams, end, run, time_limit
from .terminal import Terminal

__all__ = [
    "Case",
    "limits",
    "clock_slowdown",
    "copy_stepped_clock",
    "end",
    "ensure_locale",
    "for_another_user",
    "FRAME",
    "LABEL_TEXTS",
    "MARGIN",
    "launch",
    "libfaketime",
    "main",
    "Native",
    "NOW_LABEL",
    "NOW_TEXT",
    "Overran",
    "PosixCase",
    "PRIVATE_SBIN",
    "Program",
    "remaining",
    "REMAINING_LABEL",
    "REMAINING_TEXT",
    "remove_faketime_files",
    "Run",
    "run",
    "SETUP",
    "SHUTDOWN_COMMAND",
    "SHUTDOWN_LABEL",
    "SHUTDOWN_TEXT",
    "split_cycles",
    "Start",
    "Stop",
    "Streams",
    "Terminal",
    "time_limit",
    "use_stepped_clock",
    "windows_path",
    "Wine",
    "WineCmd",
    "Workspace",
    "zone_where",
]
