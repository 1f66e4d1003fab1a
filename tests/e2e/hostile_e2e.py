#!/usr/bin/env python3
"""Hostile timer.txt files, end to end on the real binary.

Each case has one clear outcome: the read error, the format error, or the
target read and the shutdown command issued at once (the clock is set inside
the target minute). Whatever the file, the tool never crashes, never hangs and
writes nothing to standard error.

No test can power anything off: docs/DEVELOPING.md#how-no-test-can-power-anything-off.
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import REMAINING_LABEL, SETUP, SHUTDOWN_COMMAND, Start, Stop  # noqa: E402

READ_ERROR = SETUP + b"\aFILE READ ERROR!!\r\n"
FORMAT_ERROR = SETUP + b"FILE FORMAT ERROR!!\r\n"
SHUTS_DOWN = SETUP + b"<" + SHUTDOWN_COMMAND.encode() + b">"
OUTCOMES = {READ_ERROR: (1, ["cls", "COLOR B"]),
            FORMAT_ERROR: (1, ["cls", "COLOR B"]),
            SHUTS_DOWN: (0, ["cls", "COLOR B", SHUTDOWN_COMMAND])}
NAMES = {READ_ERROR: "read error", FORMAT_ERROR: "format error", SHUTS_DOWN: "shutdown"}
# A frame: the tool counts down, which none of these files should make it do.
COUNTDOWN = re.escape(REMAINING_LABEL)

# For files that hold 07:30: a stepped clock inside that minute, which the
# tool never pauses to move, however long the file takes to read.
INSIDE_0730 = "2026-12-11 07:30:10"
SPARSE_SIZE = 2362232012  # 2.2 GiB, past both 2^31 and 2^32 / 2
LINE = b"07:30\r\n"


def mem_available():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) * 1024
    return 0


# Starts the tool as `nobody`, who can reach none of a build that lives in a
# folder only its owner may enter (a clone in a home folder): it runs the
# harness's copy (harness.for_another_user).
AS_NOBODY = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--")


class Outcomes:
    """The one check of every hostile file."""

    def assert_outcome(self, run, expected):
        """The run ended in one of the expected outcomes, cleanly."""
        self.assertIn(run.output, expected,
                      "got %r, expected %s" % (run.output[:200], [NAMES[e] for e in expected]))
        status, commands = OUTCOMES[run.output]
        self.assertEqual(run.status, status)
        self.assertEqual(run.commands, commands)
        self.assertEqual(run.errors, b"")


class Hostile(Outcomes, harness.Case):
    """Files that are no text file, or that the tool may not read."""

    def test_files_that_cannot_be_read(self):
        def directory(path):
            os.mkdir(path)

        def fifo(path):
            os.mkfifo(path)  # opening must not wait for a writer

        cases = [
            ("a directory of that name", directory),
            ("a dangling symbolic link", lambda p: os.symlink("gone.txt", p)),
            ("a symbolic link to itself", lambda p: os.symlink("timer.txt", p)),
            ("a FIFO", fifo),
            ("a link to an endless device", lambda p: os.symlink("/dev/zero", p)),
        ]
        for behaviour, make in cases:
            with self.row(behaviour) as ws:
                make(ws.timer_path)
                self.assert_outcome(self.run_tool(ws), [READ_ERROR])

    def test_file_without_read_permission(self):
        # Root reads any file, so as root the tool runs as an unprivileged
        # user; anyone else cannot read a mode-000 file of their own.
        root = os.geteuid() == 0
        cases = [
            ("mode 000", 0o000, False),
            ("owned by root, mode 0600, read by another user", 0o600, True),
        ]
        for behaviour, mode, needs_root in cases:
            with self.row(behaviour) as ws:
                if needs_root and not root:
                    self.skipTest("needs root to hand the file to another owner")
                program, wrapper = self.program, ()
                if root:
                    program, wrapper = harness.for_another_user(self.program, ws), AS_NOBODY
                ws.timer(b"07:30")
                os.chmod(ws.timer_path, mode)
                run = self.run_tool(ws, program=program,
                                    start=Start(wrapper=wrapper, stepped_clock=INSIDE_0730))
                self.assert_outcome(run, [READ_ERROR])

    def test_build_that_only_its_owner_can_enter(self):
        # The copy for another user must hold everything a run loads: the
        # build here sits in a folder of mode 0700, as a clone in a home
        # folder does, so whatever is left behind there fails the run.
        if os.geteuid() != 0:
            self.skipTest("needs root to run the tool as another user")
        with self.row() as ws:
            private = os.path.join(ws.root, "home")
            os.mkdir(private, 0o700)
            program = harness.Native(shutil.copy(self.program.tool, private),
                                     shutil.copy(self.program.interpreter, private),
                                     harness.copy_stepped_clock(self.program.stepped_clock,
                                                                private))
            copy = harness.for_another_user(program, ws)
            run = self.run_tool(ws, timer=b"07:30", program=copy,
                                start=Start(wrapper=AS_NOBODY, stepped_clock=INSIDE_0730))
            self.assert_outcome(run, [SHUTS_DOWN])

    def test_contents_that_are_no_time(self):
        with open(self.program.tool, "rb") as f:
            executable = f.read()
        png = bytes.fromhex("89504e470d0a1a0a0000000d49484452") + bytes(range(256)) * 16
        cases = [
            ("an executable's bytes", executable),
            ("an image's bytes", png),
            ("an empty file", b""),
            ("only CR bytes", b"\r" * 10000),
            ("a NUL byte before the colon", b"07\x00:30"),
            ("only Ctrl-Z", b"\x1a"),
        ]
        for behaviour, contents in cases:
            with self.row(behaviour) as ws:
                self.assert_outcome(self.run_tool(ws, timer=contents,
                                                  start=Start(stepped_clock=INSIDE_0730)),
                                    [FORMAT_ERROR])

    def test_time_followed_by_every_byte_value(self):
        self.assert_outcome(self.run_tool(timer=b"07:30" + bytes(range(256)) * 4,
                                          start=Start(stepped_clock=INSIDE_0730)),
                            [SHUTS_DOWN])


class LargeFiles(Outcomes, harness.Case):
    """A file too large for one block, and one that grows while it is read:
    the longest runs, in a class of their own, which ctest runs beside the
    others."""

    def test_sparse_file_past_two_gibibytes(self):
        # The text is counted, then loaded into one block of its size. With
        # the memory for it the time is read; without, the block cannot be
        # had and that is a read error. It is never a crash.
        with open(self.ws.timer_path, "wb") as f:
            f.write(b"07:30")
            f.truncate(SPARSE_SIZE)
        expected = [SHUTS_DOWN] if mem_available() > 2 * SPARSE_SIZE else [SHUTS_DOWN, READ_ERROR]
        started = time.monotonic()
        # At a lower priority: twenty seconds of reading that never waits
        # would otherwise hold a core the runs beside it (ctest -j) share.
        # The reading's time is the tool's own work, which no clock
        # foretells: a generous limit, but a frame, a countdown where the
        # target has come, stops the run at once.
        run = self.run_tool(start=Start(stepped_clock=INSIDE_0730, wrapper=("nice", "-n", "10")),
                            stop=Stop(after_tool_seconds=600, when=COUNTDOWN))
        sys.stderr.write("[%.1f s to read %.1f GiB twice] " %
                         (time.monotonic() - started, SPARSE_SIZE / 2**30))
        self.assert_outcome(run, expected)

    def test_file_growing_while_it_is_read(self):
        # A second process appends lines of "07:30" from the moment the
        # tool starts until after it ends, so the file grows
        # during the counting pass and between it and the loading pass.
        # Starting from an empty file the counting pass may still see
        # nothing: that file holds no time.
        cases = [
            ("starts with the time", LINE, [SHUTS_DOWN]),
            ("starts empty", b"", [SHUTS_DOWN, FORMAT_ERROR]),
        ]
        for behaviour, start, expected in cases:
            with self.row(behaviour) as ws:
                ws.timer(start)
                appender = subprocess.Popen(
                    [sys.executable, "-c", APPENDER, ws.timer_path, str(32 << 20), str(256 << 20)],
                    stdout=subprocess.PIPE)
                try:
                    appender.stdout.readline()  # wait until it starts writing
                    run = self.run_tool(ws, start=Start(stepped_clock=INSIDE_0730),
                                        stop=Stop(after_tool_seconds=60, when=COUNTDOWN))
                    still_growing = appender.poll() is None
                finally:
                    appender.kill()
                    appender.wait()
                    appender.stdout.close()
                self.assertTrue(still_growing, "the file stopped growing before the tool ended")
                self.assertGreater(os.path.getsize(ws.timer_path), len(start))
                self.assert_outcome(run, expected)


# Appends whole "07:30\r\n" lines at `rate` bytes a second until `cap` bytes,
# then one line every 10 ms until it is stopped: the file keeps growing for
# as long as the tool runs, however long a busy machine makes its reading
# take, and the disk it takes stays bounded.
APPENDER = r"""
import os, sys, time
path, rate, cap = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
line = b"07:30\r\n"
chunk = line * (rate // 100 // len(line))
fd = os.open(path, os.O_WRONLY | os.O_APPEND)
written, started = 0, time.monotonic()
print("writing", flush=True)
while written < cap:
    written += os.write(fd, chunk)
    ahead = written / rate - (time.monotonic() - started)
    if ahead > 0:
        time.sleep(ahead)
while True:
    os.write(fd, line)
    time.sleep(0.01)
"""


if __name__ == "__main__":
    harness.main(__doc__.split("\n\n")[0])
