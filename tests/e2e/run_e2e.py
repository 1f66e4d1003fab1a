#!/usr/bin/env python3
"""End-to-end tests of the real shutdown_timer binary.

No test can power anything off: docs/DEVELOPING.md#how-no-test-can-power-anything-off.
Each run's clock is the stepped clock: it starts at the instant the row
names and moves only when the tool pauses, by the second it asked for, so a
run's frames and command lines are the same however busy the machine is.
A few rows run in real time, where that is the point: the pause itself, and
a terminal as a person sees it.

With --wine the same cases run the Windows program under Wine, started
through Wine's own cmd, which first sets COMSPEC to the stand-in (also a
Windows program): Wine ignores the Unix value. Cases that only exist on POSIX
systems (COMSPEC unset, the terminal) are skipped there. With
--recording-shutdown, a case also runs it with Wine's own cmd.exe as the
interpreter and that recording shutdown.exe in the working folder. With
--native-tool and --native-interpreter as well, every run is made by both
programs and they must behave the same: the same exit status, interpreter
command lines and standard output, byte for byte; where the clock runs fast
and the two see different seconds, the same after the clock digits are set
aside.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (FRAME, NOW_LABEL, NOW_TEXT, REMAINING_LABEL, REMAINING_TEXT,  # noqa: E402
                     SETUP, SHUTDOWN_COMMAND, SHUTDOWN_LABEL, SHUTDOWN_TEXT, Start, Stop,
                     Streams, remaining, split_cycles)


# A stand-in interpreter that records its command line, shows it, then takes
# its time: ten real seconds (the stepped clock would end its pause at once).
SLOW_INTERPRETER = """#!/bin/sh
echo "$2" >> "$FAKE_INTERPRETER_LOG"
printf '<%s>' "$2"
unset STEPPED_CLOCK_START
exec sleep 10
"""


# Whether this machine was booted with systemd, as the tool tells it.
SYSTEMD = os.path.isdir("/run/systemd/system")
# What the tool asks each of the programs it powers off with.
ARGUMENTS = {"shutdown": "-h -P now", "loginctl": "poweroff"}


def plant_cmd_exe(ws):
    """Puts a recording CMD.EXE and cmd.exe in the working folder and in the
    workspace's bin/ (on PATH); returns the log they would write."""
    log = os.path.join(ws.root, "cmd.log")
    for folder in (ws.work, ws.bin):
        for name in ("CMD.EXE", "cmd.exe"):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write('#!/bin/sh\necho "$0 $*" >> %s\n' % shlex.quote(log))
            os.chmod(path, 0o755)
    return log


class FrameChecks:
    """What the suites' countdowns check of their frames."""

    def assert_frames(self, cycles, hour, minute):
        """Every text after a "cls" is one frame with consistent times, each
        one second after the one before, as the stepped clock reads them;
        returns the clock times."""
        times = []
        for marker, text in cycles:
            self.assertEqual(marker, "cls")
            match = FRAME.match(text)
            self.assertIsNotNone(match, text)
            fields = [int(x) for x in match.groups()]
            self.assertEqual(fields[0:2], [hour, minute])
            if 0 <= hour < 24 and 0 <= minute < 60:
                self.assertEqual(tuple(fields[5:8]), remaining(hour, minute, *fields[2:5]))
            times.append(tuple(fields[2:5]))
        seconds = [(h * 60 + m) * 60 + s for h, m, s in times]
        steps = [(b - a) % 86400 for a, b in zip(seconds, seconds[1:])]
        self.assertTrue(all(step == 1 for step in steps), times)
        return times


class FileErrors(harness.Case):
    """A timer.txt that cannot be read, or holds no time: the error, status 1."""

    def test_unreadable_file(self):
        cases = [
            ("missing file", None),
            ("a directory of that name", "dir"),
        ]
        for behaviour, kind in cases:
            with self.row(behaviour) as ws:
                if kind == "dir":
                    os.mkdir(ws.timer_path)
                run = self.run_tool(ws)
                self.assertEqual(run.output, SETUP + b"\aFILE READ ERROR!!\r\n")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.commands, ["cls", "COLOR B"])

    def test_format_errors(self):
        for contents in [b"0730", b":30", b"07:", b" 07:30", b"\xef\xbb\xbf07:30", b"7: 30", b""]:
            with self.row(contents=contents) as ws:
                run = self.run_tool(ws, timer=contents)
                self.assertEqual(run.output, SETUP + b"FILE FORMAT ERROR!!\r\n")
                self.assertEqual(run.status, 1)
                self.assertEqual(run.commands, ["cls", "COLOR B"])


class CountdownToTheTarget(FrameChecks, harness.Case):
    """A countdown of ten seconds, to a file and to a pipe: its frames, one a
    second, and the command at the target. The longest class, apart from the
    other countdown cases so that the two can run side by side."""

    def test_countdown_reaches_the_target(self):
        # A pipe and a file must carry the same bytes.
        for stdout in ("file", "pipe"):
            with self.row(stdout=stdout) as ws:
                run = self.run_tool(ws, timer=b"22:00\r\n",
                                    start=Start(stepped_clock="2026-12-11 21:59:50"),
                                    streams=Streams(stdout=stdout))
                self.assertEqual(run.status, 0)
                self.assertTrue(run.output.startswith(SETUP), run.output)
                self.assertTrue(run.output.endswith(b"<cls><" + SHUTDOWN_COMMAND.encode() + b">"),
                                run.output)
                head, cycles = split_cycles(run.output[len(SETUP):])
                # The first frame follows the set-up; each later one follows a "cls";
                # the cycle that finds the target prints nothing.
                frames = [("cls", head)] + cycles[:-2]
                times = self.assert_frames(frames, 22, 0)
                self.assertEqual(times, [(21, 59, second) for second in range(50, 60)])
                self.assertEqual(cycles[-2], ("cls", b""))
                self.assertEqual(run.commands,
                                 ["cls", "COLOR B"] + ["cls"] * len(times) + [SHUTDOWN_COMMAND])
                self.assertEqual(run.shutdowns, [])


class Countdown(FrameChecks, harness.Case):
    """The countdown: its frames, one a second, and the command at the target."""

    def test_countdown_byte_for_byte(self):
        # The readings are a second apart, so the whole output is known in advance.
        run = self.run_tool(timer=b"22:00", start=Start(stepped_clock="2026-12-11 21:59:58"))
        frame = (SHUTDOWN_LABEL + b" 22:00:00\r\n" + NOW_LABEL + b" 21:59:%02d\r\n"
                 + REMAINING_LABEL + b" 00:00:%02d")
        self.assertEqual(run.output, SETUP + frame % (58, 2) + b"<cls>" + frame % (59, 1)
                         + b"<cls><" + SHUTDOWN_COMMAND.encode() + b">")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.commands, ["cls", "COLOR B", "cls", "cls", SHUTDOWN_COMMAND])

    def test_reader_gone_before_the_target(self):
        # Output that cannot be delivered is lost, but the countdown goes on
        # and the shutdown still comes.
        run = self.run_tool(timer=b"22:00", start=Start(stepped_clock="2026-12-11 21:59:58"),
                            streams=Streams(stdout="closed"))
        self.assertEqual(run.status, 0)
        self.assertEqual(run.commands, ["cls", "COLOR B", "cls", "cls", SHUTDOWN_COMMAND])

    def test_target_that_never_fires_until_stopped(self):
        # Every second is read, midnight among them. Stopped after the "cls"
        # that flushes the midnight frame.
        run = self.run_tool(timer=b"24:00", start=Start(stepped_clock="2026-12-11 23:59:59"),
                            stop=Stop(when=re.escape(REMAINING_LABEL) + rb" 24:00:00<cls>"))
        self.assertEqual(run.status, -signal.SIGTERM)
        head, cycles = split_cycles(run.output[len(SETUP):])
        # The frame after the last "cls" may still have been in the output
        # buffer when the process was stopped.
        self.assert_frames([("cls", head)] + cycles[:-1], 24, 0)
        self.assertIn(b" 00:00:0", run.output, "the clock passed midnight")
        self.assertIn(REMAINING_LABEL + b" 24:00:00", run.output)
        self.assertNotIn(SHUTDOWN_COMMAND, run.commands)
        self.assertEqual(run.shutdowns, [])

    def test_wine_own_interpreter(self):
        # COMSPEC as Wine sets it: its own cmd.exe carries the lines out. Its
        # cls and COLOR write nothing to a redirected stream, so the frames
        # come back to back; for "shutdown -s -t 1" it runs the shutdown.exe
        # in the current folder, the recording one, before its own.
        if self.wine_cmd is None:
            self.skipTest("Wine's own cmd.exe as the interpreter: the Windows program's, "
                          "given --recording-shutdown")
        cases = [
            ("counting down, to a file", "2026-12-11 21:59:55", "file", True),
            ("started inside the target minute, to a pipe", "2026-12-11 22:00:10", "pipe", False),
        ]
        for behaviour, clock, stdout, counts_down in cases:
            with self.row(behaviour) as ws:
                run = self.run_tool(ws, program=self.wine_cmd, timer=b"22:00",
                                    start=Start(stepped_clock=clock),
                                    streams=Streams(stdout=stdout))
                self.assertEqual(run.status, 0)
                self.assertEqual(run.shutdowns, ["-s -t 1"])
                self.assertEqual(run.commands, [])  # the stand-in interpreter never ran
                self.assertEqual(run.errors, b"")
                frames = re.split(b"(?=" + re.escape(SHUTDOWN_LABEL) + b")", run.output)
                self.assertEqual(frames[0], b"", run.output)
                times = self.assert_frames([("cls", frame) for frame in frames[1:]], 22, 0)
                if counts_down:
                    self.assertEqual(times, [(21, 59, second) for second in range(55, 60)])
                else:
                    self.assertEqual(times, [])

    def test_standard_input_closed(self):
        self.skip_unless_posix()
        # timer.txt is then opened as descriptor 0, which is as good as any.
        run = self.run_tool(timer=b"22:00", start=Start(stepped_clock="2026-12-11 21:59:58"),
                            streams=Streams(closed=(0,)))
        self.assertEqual(run.status, 0)
        self.assertEqual(run.commands, ["cls", "COLOR B", "cls", "cls", SHUTDOWN_COMMAND])

    def test_each_pause_is_a_real_second(self):
        self.skip_unless_posix()
        # The one row on libfaketime's clock, which runs in real time from
        # the tool's start: however long each cycle takes beside its pause,
        # every pause is a whole real second, so a run of N cycles lasts at
        # least N seconds. A pause that returned early would pass every
        # stepped row.
        started = time.monotonic()
        run = self.run_tool(timer=b"22:00", start=Start(clock="@2026-12-11 21:59:57"))
        elapsed = time.monotonic() - started
        self.assertEqual(run.status, 0)
        pauses = run.commands.count("cls") - 1  # the first clears before the countdown
        self.assertGreaterEqual(pauses, 1, run.commands)
        self.assertGreaterEqual(elapsed, pauses, run.commands)


class AtTheTarget(harness.Case):
    """Started inside the target minute, local time: the command at once."""

    def test_started_inside_the_target_minute(self):
        cases = [
            ("no arguments", (), None),
            ("arguments ignored", ("--help", "07:30"), None),
            # Started as a program, never through a shell, which would split
            # the path or expand it.
            ("COMSPEC path with a space and shell characters", (), "it's a \"$HOME\"; dir"),
        ]
        for behaviour, args, folder in cases:
            if folder is not None and not self.program.posix:
                continue  # under Wine, COMSPEC is set inside cmd's line
            with self.row(behaviour) as ws:
                env = {}
                if folder is not None:
                    os.mkdir(os.path.join(ws.root, folder))
                    env["COMSPEC"] = shutil.copy(self.program.interpreter,
                                                 os.path.join(ws.root, folder, "fake cmd"))
                run = self.run_tool(ws, timer=b"22:00",
                                    start=Start(stepped_clock="2026-12-11 22:00:40", args=args,
                                                env=env))
                self.assertEqual(run.output, SETUP + b"<" + SHUTDOWN_COMMAND.encode() + b">")
                self.assertEqual(run.status, 0)
                self.assertEqual(run.commands, ["cls", "COLOR B", SHUTDOWN_COMMAND])

    def test_local_time_in_any_time_zone(self):
        # The clock's instant is local time in the zone TZ names, so each run
        # starts inside the target minute, local time, and shuts down at once.
        cases = [
            ("zone name", "Asia/Tokyo", "2026-12-11 22:00:40"),
            ("zone name, winter", "America/New_York", "2026-12-11 22:00:40"),
            ("zone name, summer time", "Europe/Berlin", "2026-07-01 22:00:40"),
            ("offset form", "JST-9", "2026-12-11 22:00:40"),
            ("offset form with a quoted name", "<+09>-9", "2026-12-11 22:00:40"),
        ]
        for behaviour, zone, instant in cases:
            with self.row(behaviour, zone=zone) as ws:
                # A wrong clock would count down: stopped at its first frame, and shown.
                run = self.run_tool(ws, timer=b"22:00",
                                    start=Start(stepped_clock=instant, zone=zone),
                                    stop=Stop(when=re.escape(REMAINING_LABEL)))
                self.assertEqual(run.output, SETUP + b"<" + SHUTDOWN_COMMAND.encode() + b">")
                self.assertEqual(run.status, 0)


class Stopping(harness.PosixCase):
    """Stopped by a signal: nothing is shut down and nothing is left running."""

    def test_stopping_ends_the_tool_and_nothing_is_shut_down(self):
        # The tool installs no handler: each signal ends its own process at
        # once, while it counts down or waits for a command line. Ctrl+C
        # reaches the whole process group, a slow interpreter with it; a C
        # runtime's system() would ignore SIGINT while it waits, and go on.
        # The clock starts just past the target, a day of cycles from the
        # next: the stop always comes first, however fast they run.
        first_frame = re.escape(REMAINING_LABEL)
        cases = [
            ("SIGTERM while counting down", signal.SIGTERM, first_frame, False),
            ("SIGINT while counting down", signal.SIGINT, first_frame, False),
            ("SIGHUP while counting down", signal.SIGHUP, first_frame, False),
            ("Ctrl+C while a command line runs", signal.SIGINT, rb"<cls>", True),
        ]
        for behaviour, number, stop_when, slow in cases:
            with self.row(behaviour) as ws:
                env = {}
                if slow:
                    env["COMSPEC"] = os.path.join(ws.root, "slow-interpreter")
                    with open(env["COMSPEC"], "w") as f:
                        f.write(SLOW_INTERPRETER)
                    os.chmod(env["COMSPEC"], 0o755)
                run = self.run_tool(ws, timer=b"22:00",
                                    start=Start(stepped_clock="2026-12-11 22:01:00", env=env),
                                    stop=Stop(when=stop_when, signal=number))
                self.assertEqual(run.status, -number)
                self.assertEqual(run.commands[:2], ["cls"] if slow else ["cls", "COLOR B"])
                self.assertNotIn(SHUTDOWN_COMMAND, run.commands)
                self.assertEqual(run.left, [])


class WithoutInterpreter(harness.PosixCase):
    """COMSPEC unset: the tool clears by itself and runs the system's `shutdown`."""

    def test_without_an_interpreter_redirected(self):
        # With COMSPEC unset the tool carries the lines out itself: a form feed
        # for "cls" when output is redirected, nothing for "COLOR B", and the
        # system's `shutdown` found on PATH (here, a recording one). No
        # CMD.EXE is looked for, on PATH or in the working folder.
        cmd_log = plant_cmd_exe(self.ws)
        run = self.run_tool(timer=b"22:00",
                            start=Start(stepped_clock="2026-12-11 22:00:10", comspec=False))
        self.assertEqual(run.output, b"\f")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.shutdowns, ["-h -P now"])
        os.remove(self.ws.timer_path)
        run = self.run_tool(start=Start(comspec=False))
        self.assertEqual(run.output, b"\f\aFILE READ ERROR!!\r\n")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.shutdowns, [])
        self.assertFalse(os.path.exists(cmd_log), "a CMD.EXE ran")

    def test_where_the_power_off_programs_are_found(self):
        # With COMSPEC unset the tool runs the first `shutdown` in an absolute
        # folder of PATH, otherwise the one in /usr/sbin (here the guard's
        # recording one); when that refuses and the system was not booted
        # with systemd, `loginctl` found the same way, /usr/bin after PATH
        # (where this machine has one, the guard's recording one there too).
        # Never one in the working folder, whatever PATH says. Every row
        # plants a recording `shutdown` and `loginctl` in the working folder
        # and in its bin/; "{bin}" is the workspace's own bin, outside it.
        sbin, ws_bin = "/usr/sbin/shutdown", "{bin}/shutdown"
        system_loginctl = next((path for path in ("/usr/bin/loginctl", "/bin/loginctl")
                                if os.path.exists(path)), None)
        refused = ("shutdown",)
        rows = [
            # behaviour, PATH, the stand-ins that refuse, the programs that
            # run (none: no `shutdown` or `loginctl` anywhere), standard
            # error (a file, read back, unless it is /dev/full or closed)
            ("PATH without it: the one in /usr/sbin", "/usr/bin:/bin", (), [sbin], None),
            ("an absolute folder of PATH comes first", "/usr/bin:{bin}", (), [ws_bin], None),
            ("an empty entry is not the working folder", ":/usr/bin::/bin", (), [sbin], None),
            ("nor is a trailing colon", "/usr/bin:/bin:", (), [sbin], None),
            ("relative entries are skipped", "bin:.:./bin:../work", (), [sbin], None),
            ("an empty PATH", "", (), [sbin], None),
            ("refused: then loginctl, from PATH", "{bin}:/usr/bin", refused,
             [ws_bin, "{bin}/loginctl"], None),
            ("refused: then loginctl, never from the working folder", ":bin:.::", refused,
             [sbin, system_loginctl], None),
            ("none anywhere: named on stderr, still exit 0", "/usr/bin:/bin", (), [], None),
            ("none anywhere, stderr full: still exit 0", "/usr/bin:/bin", (), [], "/dev/full"),
            ("none anywhere, stderr closed: still exit 0", "/usr/bin:/bin", (), [], "closed"),
            ("none but in the working folder", ":bin:.:", (), [], None),
        ]
        for behaviour, path, refusing, found, stderr in rows:
            with self.row(behaviour, PATH=path) as ws:
                for folder in (ws.work, os.path.join(ws.work, "bin")):
                    os.makedirs(folder, exist_ok=True)
                    for name in ("shutdown", "loginctl"):
                        shutil.copy(os.path.join(ws.bin, name), folder)
                closed = (2,) if stderr == "closed" else ()
                start = Start(comspec=False, power_off_programs=bool(found), refusing=refusing,
                              stepped_clock="2026-12-11 22:00:10",
                              env={"PATH": path.format(bin=ws.bin)})
                run = self.run_tool(ws, timer=b"22:00", start=start,
                                    streams=Streams(stderr=None if closed else stderr,
                                                    closed=closed))
                self.assertEqual(run.output, b"\f")
                self.assertEqual(run.status, 0)
                # Under systemd `shutdown` has asked the login manager itself.
                programs = [p.format(bin=ws.bin) for p in found
                            if p is not None and not (SYSTEMD and p.endswith("/loginctl"))]
                self.assertEqual(run.shutdown_programs, programs)
                self.assertEqual(run.shutdowns, [ARGUMENTS[os.path.basename(p)] for p in programs])
                if stderr is None:
                    self.assertEqual(run.errors, b"shutdown: refused\n" if refusing else
                                     b"" if found else b"shutdown: No such file or directory\n")


class PrivateSbin(harness.PosixCase):
    """The guard every run with COMSPEC unset goes through refuses to start
    anything where it cannot make sure that only a recording `shutdown` and
    `loginctl` can be found."""

    def test_refuses_what_it_cannot_make_safe(self):
        rows = [
            # behaviour, stand-in, a program of that name other than the stand-in on PATH
            ("another `shutdown` in an absolute folder of PATH", "{bin}/shutdown", "shutdown"),
            ("another `loginctl` there", "{bin}/shutdown", "loginctl"),
            ("any `shutdown` there when there must be none", "--none", "shutdown"),
            ("any `loginctl` there when there must be none", "--none", "loginctl"),
            ("no stand-in", "{bin}/missing", None),
        ]
        for behaviour, stand_in, other in rows:
            with self.row(behaviour) as ws:
                other_bin = os.path.join(ws.root, "other")
                os.mkdir(other_bin)
                if other:
                    with open(os.path.join(other_bin, other), "w") as f:
                        f.write("#!/bin/sh\n")
                    os.chmod(os.path.join(other_bin, other), 0o755)
                started = os.path.join(ws.root, "started")
                result = subprocess.run(
                    [harness.PRIVATE_SBIN, stand_in.format(bin=ws.bin), "touch", started],
                    env=dict(os.environ, PATH=other_bin + ":/usr/bin:/bin"), cwd=ws.work,
                    stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(result.returncode, 125, result.stderr)
                self.assertRegex(result.stderr, rb"^private-sbin: .*; nothing started\n$")
                self.assertFalse(os.path.exists(started))


class TmuxPane(harness.PosixCase):
    """The tool in a real terminal (a tmux pane), COMSPEC unset, on a UTF-8 locale."""

    def setUp(self):
        super().setUp()
        self.terminal = harness.Terminal(width=60, height=12)

    def tearDown(self):
        self.terminal.close()
        super().tearDown()

    def test_clears_each_second_shows_japanese_in_colour_and_powers_off(self):
        self.ws.timer(b"22:00")
        cmd_log = plant_cmd_exe(self.ws)  # never looked for: the tool clears and colours
        start = Start(comspec=False, clock="@2026-12-11 21:59:56 x2", locale="C.UTF-8")
        self.terminal.start(self.program, self.ws, start)
        screens = []
        deadline = time.monotonic() + harness.time_limit(self.program, self.ws, None, start)
        while time.monotonic() < deadline:
            screen = self.terminal.screen()
            history = self.terminal.history()
            screens.append(screen)
            # One frame on the screen and in the scrollback, never two.
            self.assertLessEqual(history.count(SHUTDOWN_TEXT), 1, history)
            self.assertNotIn("not found", history)
            if "EXIT=" in screen:
                break
            time.sleep(0.05)
        final = screens[-1]
        self.assertIn("EXIT=0", final, "the tool should have powered off at 22:00 and ended")
        # On a terminal each of a frame's three lines is a write of its own,
        # so a screen may be read between them: only a screen with the last
        # line on it shows a whole frame.
        frames = {s for s in screens if REMAINING_TEXT in s}
        self.assertGreaterEqual(len(frames), 2, "the frame is redrawn")
        for frame in frames:
            self.assertIn("\x1b[96m", frame)  # bright cyan text
            self.assertIn("\x1b[40m", frame)  # on black
            self.assertRegex(frame, NOW_TEXT + " 21:59:5\\d")
            self.assertRegex(frame, REMAINING_TEXT + " 00:00:0\\d")
        self.assertEqual(self.ws.logs()[1], ["-h -P now"])
        self.assertFalse(os.path.exists(cmd_log), "a CMD.EXE ran")


class TerminalCodeSet(harness.PosixCase):
    """What reaches a terminal, byte for byte (a pseudo-terminal), in each locale."""

    CLEAR = b"\x1b[H\x1b[2J\x1b[3J"
    COLOURS = b"\x1b[0;96;40m\x1b[2J"

    @classmethod
    def setUpClass(cls):
        if cls.program.posix:
            harness.ensure_locale("ja_JP.eucJP")

    @staticmethod
    def frames(encode):
        """The two frames of a run from 21:59:58 to 22:00, labels encoded by `encode`."""
        frame = (encode(SHUTDOWN_LABEL) + b" 22:00:00\r\n" + encode(NOW_LABEL)
                 + b" 21:59:%02d\r\n" + encode(REMAINING_LABEL) + b" 00:00:%02d")
        return frame % (58, 2), frame % (59, 1)

    def test_labels_in_the_code_set_of_the_locale(self):
        def utf8(label):
            return label.decode("cp932").encode("utf-8")

        def euc_jp(label):
            return label.decode("cp932").encode("euc_jp")

        def ascii_only(label):
            return b"?" * len(label.decode("cp932"))  # one for each character

        cases = [
            # behaviour, LANG, LC_CTYPE (None: unset), the labels' bytes
            ("UTF-8", "C.UTF-8", None, utf8),
            ("EUC-JP", "ja_JP.eucJP", None, euc_jp),
            ("LC_CTYPE over LANG", "C.UTF-8", "ja_JP.eucJP", euc_jp),
            ("C locale: ASCII", "C", None, ascii_only),
            ("no locale set, as on a fresh login", "", None, ascii_only),
            ("a locale that is not installed", "xx_YY.UTF-8", None, ascii_only),
        ]
        for behaviour, lang, ctype, encode in cases:
            with self.row(behaviour, LANG=lang, LC_CTYPE=ctype) as ws:
                run = self.run_tool(ws, timer=b"22:00", start=Start(
                    stepped_clock="2026-12-11 21:59:58", comspec=False, locale=lang,
                    env={"LC_CTYPE": ctype} if ctype else None),
                    streams=Streams(stdout="terminal"))
                first, second = self.frames(encode)
                self.assertEqual(run.output, self.CLEAR + self.COLOURS + first + self.CLEAR
                                 + second + self.CLEAR)
                if encode is ascii_only:
                    self.assertEqual([b for b in run.output if b >= 0x80], [])
                self.assertEqual(run.status, 0)
                self.assertEqual(run.shutdowns, ["-h -P now"])

    def test_interpreter_named_keeps_code_page_932(self):
        # With COMSPEC set the interpreter draws the console, as on Windows,
        # and the stored bytes go out as they are, whatever the locale.
        for lang in ("C.UTF-8", "C"):
            with self.row(lang=lang) as ws:
                run = self.run_tool(ws, timer=b"22:00", start=Start(
                    stepped_clock="2026-12-11 21:59:58", locale=lang),
                    streams=Streams(stdout="terminal"))
                first, second = self.frames(lambda label: label)
                self.assertEqual(run.output, SETUP + first + b"<cls>" + second + b"<cls><"
                                 + SHUTDOWN_COMMAND.encode() + b">")


if __name__ == "__main__":
    harness.main(__doc__.split("\n\n")[0])
