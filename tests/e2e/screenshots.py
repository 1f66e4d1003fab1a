#!/usr/bin/env python3
"""The display as a person sees it: screenshots of real windows under Xvfb.

Five runs on one Xvfb screen, each about 20 s of countdown on a clock that
runs SHUTDOWN_TIMER_CLOCK_SLOWDOWN times slower than real time (at real
speed when unset; scripts/test-screenshots says why; libfaketime starts the
clock at 21:59:40; the target is 22:00): the xterms
side by side, and beside them the Wine consoles one after another:

- xterm-utf8: the native tool in an xterm on a UTF-8 locale, with a CJK font;
- xterm-c: the native tool in an xterm on the C locale;
- wine-console-932, -437, -65001: the 32-bit Windows program we ship, in a
  Wine console whose output code page is 932 (LANG=ja_JP.UTF-8), 437
  (LANG=en_US.UTF-8) or 65001 (the same, and chcp 65001 in the console
  before the program), under Wine's WoW64 mode (WINEDLLPATH names Wine's
  32-bit DLLs, and the prefix is made with it), started as
  `wineconsole cmd /k PROGRAM`, so that Wine's own cmd carries out "cls",
  "COLOR B" and "shutdown -s -t 1"; it finds the recording shutdown.exe in
  the working folder first. Each console shows the same Japanese labels,
  whatever its page, and still has that page when the program has ended.

Every check reads pixels. Screenshots are taken a few times a second while
the program runs, once after it has ended, and once more after the same
window has drawn a reference in the same font and colours: the three labels
as that window should show them and the characters "0123456789:". A frame is
recognised when its label cells match the reference's and each cell after a
label matches one of the reference's characters, which reads the times back.
The checks: from the first frame on only cyan (#00FFFF and its anti-aliased
shades) on black; every screenshot one whole frame and nothing else, or the
blank screen between two; the times a countdown to 22:00:00; blank at the end
(a Wine console shows cmd's prompt again, below the cleared first line). The
screenshots the checks looked at are saved in --out.

Every window is started by harness.launch, as every end-to-end run is. No
test can power anything off: docs/DEVELOPING.md#how-no-test-can-power-anything-off.
"""

import argparse
import dataclasses
import os
import pickle
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


@dataclasses.dataclass
class Settings:
    """What the command line gave, and the display: set once, in main()."""

    tool: str = None
    windows_tool: str = None
    recording_shutdown: str = None  # the recording shutdown.exe, copied beside it
    wine_run: str = None            # tests/windows/wine-run
    wine_prefix: str = None
    wine_dll_path: str = None       # Wine's 32-bit DLLs, for a 32-bit program
    out: str = None                 # the screenshots the checks looked at
    update_docs: str = None         # where to write display.png, when asked
    capture_to: str = None          # run the windows, keep what the checks need here
    check_from: str = None          # check what a run with --capture-to kept
    display: object = None          # the Xvfb server


SETTINGS = Settings()

TARGET = b"22:00"
START = "@2026-12-11 21:59:40"
# Seconds a run may take before it has failed, on a clock slowed as
# harness.clock_slowdown() says (every run's clock starts at an instant).
END_OF_RUN = 90 * harness.clock_slowdown()

LABELS = harness.LABEL_TEXTS
ASCII_LABELS = tuple("?" * len(label) for label in LABELS)
GLYPHS = "0123456789:"
CYAN_SLACK = 12  # a shade of cyan: red near 0, green and blue nearly equal
INK = 64         # a channel above this is text, not the faint edge of a neighbour's glyph
# The xterms side by side at the left, the Wine consoles (each about 1100 by
# 400 pixels) one above the other at the right, clear of the place at the
# top left where a new window opens before it is moved.
SCREEN = (2400, 1280)
XTERM_TOP = 440
CONSOLES_LEFT = 1200
MATCH = 6.0      # mean difference per byte under which two cells hold the same character


class Screenshot:
    """An RGB capture of one window."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels
        self.taken = time.monotonic()

    @classmethod
    def of(cls, window):
        ppm = subprocess.run(["import", "-display", SETTINGS.display.name,
                              "-window", str(window), "-depth", "8", "ppm:-"],
                             stdin=subprocess.DEVNULL, capture_output=True, check=True).stdout
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ppm)
        width, height = int(header.group(1)), int(header.group(2))
        return cls(width, height, ppm[header.end():header.end() + width * height * 3])

    def save(self, path):
        header = b"P6\n%d %d\n255\n" % (self.width, self.height)
        subprocess.run(["convert", "ppm:-", path], input=header + self.pixels, check=True)

    def region(self, x, y, w, h):
        return b"".join(self.pixels[((y + line) * self.width + x) * 3:][:w * 3]
                        for line in range(h))

    def foreign_colours(self):
        """The colours that are neither black nor a shade of cyan."""
        p = self.pixels
        return {(r, g, b) for r, g, b in set(zip(p[0::3], p[1::3], p[2::3]))
                if r > CYAN_SLACK or abs(g - b) > CYAN_SLACK}


def difference(a, b):
    if a == b:
        return 0.0
    return sum(abs(x - y) for x, y in zip(a, b)) / max(len(a), 1)


class Look:
    """A window's character cells and what they should hold, from its reference.

    `width` is the cells a label character takes: 2 for Japanese in an
    xterm, 1 in a Wine console (one cell a character) and for a '?'.
    """

    def __init__(self, reference, columns, rows, cell_height, labels, width):
        self.cw, self.ch = reference.width // columns, cell_height
        self.columns, self.rows = columns, rows
        self.labels, self.width = labels, width
        self.label_cells = [self.cells(reference, row, 0, self.label_width(row))
                            for row in range(len(labels))]
        self.glyphs = {c: self.cells(reference, len(labels), i) for i, c in enumerate(GLYPHS)}
        self.glyphs[" "] = bytes(len(self.glyphs["0"]))
        self.exact = {pixels: c for c, pixels in self.glyphs.items()}
        self.worst_label = self.worst_glyph = 0.0  # the largest differences accepted

    def label_width(self, row):
        return len(self.labels[row]) * self.width

    def cells(self, shot, row, column, count=1):
        return shot.region(column * self.cw, row * self.ch, count * self.cw, self.ch)

    def inked(self, shot):
        """The cells holding text, as (row, column)."""
        return {(row, column) for row in range(self.rows) for column in range(self.columns)
                if max(self.cells(shot, row, column)) > INK}

    def read(self, shot, row, column, count):
        """The characters in `count` cells; None when a cell holds none of the reference's."""
        text = ""
        for i in range(count):
            cell = self.cells(shot, row, column + i)
            if cell in self.exact:
                text += self.exact[cell]
                continue
            best = min(self.glyphs, key=lambda c: difference(cell, self.glyphs[c]))
            distance = difference(cell, self.glyphs[best])
            if distance > MATCH:
                return None
            self.worst_glyph = max(self.worst_glyph, distance)
            text += best
        return text

    def frame(self, shot):
        """The three times shown, when the window holds one whole frame and
        nothing else; None otherwise."""
        times = []
        for row in range(len(self.labels)):
            distance = difference(self.cells(shot, row, 0, self.label_width(row)),
                                  self.label_cells[row])
            if distance > MATCH:
                return None
            text = self.read(shot, row, self.label_width(row), 9)  # " HH:MM:SS"
            if text is None or text[0] != " ":
                return None
            self.worst_label = max(self.worst_label, distance)
            times.append(text[1:])
        frame_cells = {(row, c) for row in range(len(self.labels))
                       for c in range(self.label_width(row) + 9)}
        if not self.inked(shot) <= frame_cells:
            return None
        return tuple(times)


def seconds(clock):
    h, m, s = (int(x) for x in clock.split(":"))
    return h * 3600 + m * 60 + s


def text_of(path):
    """The file's text without surrounding white space; None when there is no file."""
    try:
        with open(path) as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def wait_for(condition, timeout, what):
    """Waits for condition() to hold, `timeout` seconds of a quiet machine at
    most, stretched as harness.clock_slowdown() says: what is waited for is a
    program's start (xterm's, Wine's console, cmd), as slow there as the
    clocks are slowed for."""
    limit = timeout * harness.clock_slowdown()
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for %s (%.0f s)" % (what, limit))


def display_environment():
    """This process's environment, on the display: for xdotool, which starts
    no tool."""
    return dict(os.environ, DISPLAY=SETTINGS.display.name)


def xdotool(*args):
    return subprocess.run(["xdotool"] + list(args), env=display_environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, check=True).stdout


class Xvfb:
    def __init__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                      "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                                     pass_fds=(write,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class WindowRun:
    """One program in one window: screenshots while it runs, one at its end,
    one of the reference the window draws afterwards."""

    name = None
    end_rows = 0  # the first rows that must be blank at the end (all: every row)

    # What the checks read of a run, all that --capture-to keeps.
    CHECKED = ("name", "end_rows", "shots", "end_shot", "look", "result", "error", "code_page",
               "code_page_seen")
    code_page = None  # a console's output code page, checked after the run
    code_page_seen = None  # the page the console named after the run (an xterm has none)

    def __getstate__(self):
        return {name: getattr(self, name, None) for name in self.CHECKED}

    def __init__(self):
        self.shots = []
        self.cleanups = []
        self.error = None
        self.ws = harness.Workspace()
        self.cleanups.append(self.ws.close)
        self.ws.timer(TARGET)

    def run(self):
        try:
            window = self.start()
            while not self.ended():
                if time.monotonic() > self.deadline:
                    raise AssertionError("%s: the run did not end within %.0f s"
                                         % (self.name, END_OF_RUN))
                shot = Screenshot.of(window)
                if self.shots and shot.pixels == self.shots[-1].pixels:
                    shot.pixels = self.shots[-1].pixels  # one copy of a picture that stays
                self.shots.append(shot)
                # A few a second on the run's clock: on a slowed one, as
                # many a second of it, and no more work for its machine.
                time.sleep(0.15 * harness.clock_slowdown())
            time.sleep(1.5)  # anything the end brings is drawn
            self.end_shot = Screenshot.of(window)
            self.draw_reference(window)
            time.sleep(0.5)
            self.reference = Screenshot.of(window)
            self.reference.save(os.path.join(SETTINGS.out, self.name + "-reference.png"))
            self.look = self.make_look(self.reference)
            self.result = self.outcome()
        except BaseException as error:  # reported by the test, in its own row
            self.error = error
        finally:
            for cleanup in reversed(self.cleanups):
                cleanup()


XTERM_SCRIPT = """#!/bin/sh
# Runs in the xterm: the tool (the command after the workspace, which writes
# its process id to tool.pid), then, when told, the reference.
root=$1
shift
echo "$WINDOWID" > "$root/window.tmp" && mv "$root/window.tmp" "$root/window"
printf '\\033[?25l' # no cursor: the window shows only what the tool writes
cd "$root/work" || exit 1
"$@"
echo $? > "$root/status"
while [ ! -e "$root/go" ]; do sleep 0.1; done
cat "$root/reference"
touch "$root/drawn"
exec sleep 600
"""


class XtermRun(WindowRun):
    """The native tool in an xterm, COMSPEC unset, a recording `shutdown` on PATH."""

    COLUMNS, ROWS = 40, 6

    def __init__(self, name, lang, labels, width, position):
        super().__init__()
        self.name, self.lang, self.labels, self.width = name, lang, labels, width
        self.position = position
        self.end_rows = self.ROWS

    def path(self, name):
        return os.path.join(self.ws.root, name)

    def start(self):
        with open(self.path("inner.sh"), "w") as f:
            f.write(XTERM_SCRIPT)
        os.chmod(self.path("inner.sh"), 0o755)
        reference = "\r\n".join(self.labels + (GLYPHS,))
        with open(self.path("reference"), "wb") as f:
            f.write(b"\033[0;96;40m\033[H\033[2J" + reference.encode())
        # The xterm starts the tool, as setpriv would: the xterm and
        # everything in it run inside the guard, and only the tool gets
        # libfaketime's clock.
        xterm = ("xterm", "-b", "0", "+sb", "-geometry",
                 "%dx%d%s" % (self.COLUMNS, self.ROWS, self.position),
                 "-fa", "DejaVu Sans Mono", "-fd", "Noto Sans Mono CJK JP", "-fs", "14",
                 "-e", self.path("inner.sh"), self.ws.root)
        launched = harness.launch(harness.Native(SETTINGS.tool), self.ws, harness.Start(
            comspec=False, clock=START, wrapper=xterm, pid_file=self.path("tool.pid"),
            locale=self.lang, env={"DISPLAY": SETTINGS.display.name}))
        xterm = subprocess.Popen(launched.argv, env=launched.environment(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, start_new_session=True)
        self.cleanups.append(lambda: (xterm.kill(), xterm.communicate()))
        self.deadline = time.monotonic() + END_OF_RUN
        def window():
            if xterm.poll() is not None:  # the guard refused, or xterm could not start
                raise AssertionError("%s: %s" % (self.name, xterm.stderr.read().decode()))
            return text_of(self.path("window"))
        return int(wait_for(window, 30, "the xterm window"))

    def ended(self):
        if not os.path.exists(self.path("status")):
            return False
        # The tool exec()ed from env, which made libfaketime's files first.
        harness.remove_faketime_files(int(text_of(self.path("tool.pid"))))
        return True

    def draw_reference(self, window):
        open(self.path("go"), "w").close()
        wait_for(lambda: os.path.exists(self.path("drawn")), 10, "the reference")

    def make_look(self, reference):
        return Look(reference, self.COLUMNS, self.ROWS, reference.height // self.ROWS,
                    self.labels, self.width)

    def outcome(self):
        return text_of(self.path("status")), self.ws.logs()[1]


class WineConsole(harness.WineCmd):
    """`wineconsole cmd /k [chcp PAGE>nul&]PROGRAM`: the Windows program in a
    console window of Wine's own, Wine's cmd its interpreter, which finds the
    recording shutdown.exe in the working folder before its own."""

    def __init__(self, *args, chcp=None):
        super().__init__(*args)
        self.chcp = chcp

    def command(self, ws, args):
        self.put_recording_shutdown(ws)
        line = [harness.windows_path(self.tool)] + list(args)
        if self.chcp:
            # As a user turns UTF-8 on: in the console, before the program.
            line = ["chcp", "%d>nul&%s" % (self.chcp, line[0])] + line[1:]
        return [self.launcher, "wineconsole", "cmd", "/k"] + line

    def environment(self, ws=None):
        env = super().environment(ws)
        if ws is not None:
            env["SHUTDOWN_LOG"] = harness.windows_path(ws.shutdown_log)
        return env


def console_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "conhost.exe"],
                           env=display_environment(), stdin=subprocess.DEVNULL,
                           capture_output=True).stdout.split()
    return {int(window) for window in found}


class WineSession:
    """What the Wine consoles share: one prefix, one Wine server and the
    console settings, from before the first console starts until the last
    has drawn its reference. Stopping Wine ends each cmd, which would
    otherwise wait at its prompt for ever."""

    LANG = "ja_JP.UTF-8"  # Wine's own processes; each console has its own locale
    COLUMNS, ROWS, FONT_HEIGHT = 20, 6, 20

    def __init__(self):
        self.consoles = []
        self.shm_before = set()
        self.top = 0  # where the next console window goes

    def program(self, chcp=None):
        return WineConsole(SETTINGS.windows_tool, SETTINGS.recording_shutdown,
                           SETTINGS.wine_run, SETTINGS.wine_prefix, SETTINGS.wine_dll_path,
                           chcp=chcp)

    def step(self, *args):
        if self.program().call(*args, start=harness.Start(
                locale=self.LANG, env={"DISPLAY": SETTINGS.display.name}),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            raise AssertionError("wine-run %s failed" % " ".join(args))

    def __enter__(self):
        self.step("start")
        # A CJK font, a window just large enough for the frame, and no caret,
        # so that the window shows only what the program writes.
        for name, kind, value in [
                ("FaceName", "REG_SZ", "Noto Sans Mono CJK JP"),
                ("FontSize", "REG_DWORD", str(self.FONT_HEIGHT << 16)),
                ("ScreenBufferSize", "REG_DWORD", str(self.ROWS << 16 | self.COLUMNS)),
                ("WindowSize", "REG_DWORD", str(self.ROWS << 16 | self.COLUMNS)),
                ("CursorVisible", "REG_DWORD", "0")]:
            self.step("reg", "add", "HKCU\\Console", "/v", name, "/t", kind, "/d", value, "/f")
        # Every Wine process gets libfaketime's clock; those that Wine's stop
        # ends leave their files in /dev/shm, removed with the stop below.
        self.shm_before = set(os.listdir("/dev/shm"))
        return self

    def __exit__(self, *_):
        self.step("stop")
        for console in self.consoles:
            console.wait(timeout=30)
        for name in set(os.listdir("/dev/shm")) - self.shm_before:
            pid = name.rsplit("_", 1)[-1]
            if name.startswith(("faketime_shm_", "sem.faketime_sem_")) and pid.isdigit() \
                    and not os.path.exists("/proc/" + pid):
                harness.remove_faketime_files(int(pid))

    def open(self, name, program, ws, start):
        """Starts a console, the only new one, and moves its window below
        those before, clear of them and of the xterms."""
        before = console_windows()
        launched = harness.launch(program, ws, start)
        self.consoles.append(subprocess.Popen(
            launched.argv, cwd=ws.work, env=launched.environment(),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        window = wait_for(lambda: min(console_windows() - before, default=None), 30,
                          "the Wine console window")
        geometry = dict(re.findall(r"(\w+)=(\d+)", xdotool(
            "getwindowgeometry", "--shell", str(window)).decode()))
        width, height = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        x, y = self.place(width, height)
        xdotool("windowmove", "--sync", str(window), str(x), str(y))
        print("%s: a console window of %dx%d, opened at %s,%s, moved to %d,%d"
              % (name, width, height, geometry["X"], geometry["Y"], x, y), file=sys.stderr)
        return window

    def place(self, width, height):
        """Where a new console window goes: below the one before."""
        x, y = CONSOLES_LEFT, self.top
        if x + width > SCREEN[0] or y + height > SCREEN[1]:
            raise AssertionError("no room for a Wine console of %dx%d" % (width, height))
        self.top += height + 20
        return x, y

    @staticmethod
    def type_line(window, line):
        xdotool("windowfocus", "--sync", str(window))
        xdotool("type", "--delay", "30", line)
        xdotool("key", "Return")


class WineConsoleRun(WindowRun):
    """The Windows program in a Wine console on one output code page,
    through Wine's own cmd. The code page comes from the console's locale
    (LANG), or from chcp in the console before the program starts."""

    end_rows = 1  # cmd's prompt follows

    def __init__(self, session, code_page, lang, chcp=False):
        super().__init__()
        self.session, self.code_page, self.lang = session, code_page, lang
        self.name = "wine-console-%d" % code_page
        self.program = session.program(chcp=code_page if chcp else None)
        self.code_page_seen = None

    def start(self):
        # Drawn, after the run, in UTF-8 on code page 65001, which holds the
        # labels whatever the console's own page.
        reference = "\r\n".join(LABELS + (GLYPHS, ""))
        with open(os.path.join(self.ws.work, "reference.txt"), "wb") as f:
            f.write(reference.encode("utf-8"))
        self.log = self.ws.shutdown_log
        window = self.session.open(self.name, self.program, self.ws, harness.Start(
            clock=START, locale=self.lang, env={"DISPLAY": SETTINGS.display.name}))
        self.deadline = time.monotonic() + END_OF_RUN
        return window

    def ended(self):
        return os.path.exists(self.log)

    # Started at cmd's prompt, as a user would: the program's status first,
    # as calling a batch file leaves it; chcp says the page the program ran
    # on and left (in the console's language).
    DRAW = ("@set status=%ERRORLEVEL%\r\n@chcp>codepage.txt\r\n@cls\r\n@chcp 65001>nul\r\n"
            "@type reference.txt\r\n@echo %status%>status.txt\r\n")

    def draw_reference(self, window):
        with open(os.path.join(self.ws.work, "draw.cmd"), "w") as f:
            f.write(self.DRAW)
        self.session.type_line(window, "draw")  # a few keys: typed under load, one came twice
        wait_for(lambda: text_of(os.path.join(self.ws.work, "status.txt")), 20,
                 "the reference")
        with open(os.path.join(self.ws.work, "codepage.txt"), "rb") as f:
            page = re.search(rb"\d+", f.read())
        self.code_page_seen = page and int(page.group())

    def make_look(self, reference):
        return Look(reference, self.session.COLUMNS, self.session.ROWS,
                    self.session.FONT_HEIGHT, LABELS, 1)

    def outcome(self):
        return text_of(os.path.join(self.ws.work, "status.txt")), [text_of(self.log)]


class Display(unittest.TestCase):
    def test_each_window_shows_one_frame_a_second_and_ends_blank(self):
        if SETTINGS.check_from:
            # Written by this script with --capture-to, in this build tree.
            with open(SETTINGS.check_from, "rb") as f:
                runs = pickle.load(f)
        else:
            runs = [(XtermRun("xterm-utf8", "C.UTF-8", LABELS, 2, "+0+%d" % XTERM_TOP),
                     ["-h -P now"]),
                    (XtermRun("xterm-c", "C", ASCII_LABELS, 1, "+600+%d" % XTERM_TOP),
                     ["-h -P now"])]
            with WineSession() as session:
                # The console's page: Japanese, an English locale's, UTF-8.
                consoles = [WineConsoleRun(session, 932, "ja_JP.UTF-8"),
                            WineConsoleRun(session, 437, "en_US.UTF-8"),
                            WineConsoleRun(session, 65001, "en_US.UTF-8", chcp=True)]
                # The consoles one after another, beside the xterms: each
                # second of each starts Wine's cmd, and three at once in the
                # emulated machine stepped their clocks by up to 3 seconds,
                # too few readings; and keys typed go to the console Wine
                # made last.
                threads = [threading.Thread(target=run.run) for run, _ in runs]
                threads.append(threading.Thread(target=lambda: [run.run() for run in consoles]))
                runs += [(run, ["-s -t 1"]) for run in consoles]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
            if SETTINGS.capture_to:
                with open(SETTINGS.capture_to, "wb") as f:
                    pickle.dump(runs, f)
                print("captured; checked by a run with --check-from %s" % SETTINGS.capture_to,
                      file=sys.stderr)
                return
        for run, shutdown in runs:
            with self.subTest(run.name):
                if run.error is not None:
                    raise run.error
                self.assertEqual(run.result, ("0", shutdown), "exit status, shutdown command")
                self.assertEqual(run.code_page_seen, run.code_page, "the console's code page")
                self.check_screens(run)

    def check_screens(self, run):
        name, look, shots = run.name, run.look, run.shots
        shots[len(shots) // 2].save(os.path.join(SETTINGS.out, name + "-middle.png"))
        seen = {}  # what each distinct picture shows: its times (or None), inked, foreign colours
        for shot in shots + [run.end_shot]:
            if shot.pixels not in seen:
                seen[shot.pixels] = (look.frame(shot), bool(look.inked(shot)),
                                     shot.foreign_colours())
        frames = [(seen[shot.pixels][0], shot) for shot in shots if seen[shot.pixels][0]]
        blank = [shot for shot in shots if not seen[shot.pixels][1]]
        self.assertTrue(frames, "%s: no whole frame seen (see %s-middle.png)" % (name, name))
        first = shots.index(frames[0][1])
        # From the first frame on: only cyan on black, and each screenshot
        # one whole frame or the blank screen between two.
        for shot in shots[first:]:
            self.assertEqual(seen[shot.pixels][2], set(),
                             "%s: colours other than cyan on black" % name)
        # A screenshot taken while a frame is being drawn shows part of it;
        # such a picture lasts milliseconds and is never caught twice in a
        # row. One that stays (two frames, garbage, a line gone) is a fault.
        others = [i for i, shot in enumerate(shots) if i >= first
                  and seen[shot.pixels][0] is None and seen[shot.pixels][1]]
        strays = [shots[i] for i in others if i + 1 in others
                  and shots[i + 1].pixels == shots[i].pixels]
        if strays:
            strays[0].save(os.path.join(SETTINGS.out, name + "-stray.png"))
        self.assertEqual(len(strays), 0, "%s: screenshots neither one whole frame nor blank "
                         "(the first saved as %s-stray.png)" % (name, name))
        # The times: the target, a clock that counts on (a slow cycle may
        # skip a second), and the time left adding up to the target.
        readings = []
        for (target, now, left), _ in frames:
            self.assertEqual(target, "22:00:00")
            self.assertEqual(seconds(now) + seconds(left), seconds(target), (now, left))
            if not readings or readings[-1] != now:
                readings.append(now)
        steps = [seconds(b) - seconds(a) for a, b in zip(readings, readings[1:])]
        self.assertTrue(all(1 <= step <= 3 for step in steps), readings)
        self.assertGreaterEqual(len(readings), 10, readings)
        self.assertGreaterEqual(seconds(readings[-1]), seconds("21:59:55"), readings)
        # Blank at the end: the frame is gone.
        leftover = {(row, c) for row, c in look.inked(run.end_shot) if row < run.end_rows}
        self.assertEqual(leftover, set(), "%s: text left at the end" % name)
        self.assertIsNone(seen[run.end_shot.pixels][0])
        self.assertEqual(seen[run.end_shot.pixels][2], set())
        middle = frames[len(frames) // 2][1]
        middle.save(os.path.join(SETTINGS.out, name + "-frame.png"))
        run.end_shot.save(os.path.join(SETTINGS.out, name + "-end.png"))
        print("%s: %d screenshots in %.0f s; %d whole frames, %d blank, %d caught mid-drawing; "
              "%d clock readings %s..%s, steps %s; label cells within %.2f, characters within "
              "%.2f of the reference; end blank%s"
              % (name, len(shots), shots[-1].taken - shots[0].taken, len(frames), len(blank),
                 len(others),
                 len(readings), readings[0], readings[-1],
                 "/".join(str(s) for s in sorted(set(steps))), look.worst_label,
                 look.worst_glyph, "" if run.end_rows == look.rows else " but for cmd's prompt"),
              file=sys.stderr)
        if SETTINGS.update_docs and name == "xterm-utf8":
            middle.save(os.path.join(SETTINGS.update_docs, "display.png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", help="the native tool")
    parser.add_argument("--windows-tool", help="the Windows program")
    parser.add_argument("--recording-shutdown", help="the recording shutdown.exe, copied beside it")
    parser.add_argument("--wine-run", help="tests/windows/wine-run")
    parser.add_argument("--wine-prefix", help="a Wine prefix of this suite's own")
    parser.add_argument("--wine-dll-path",
                        help="WINEDLLPATH: Wine's 32-bit DLLs (tests/windows/wow64-dlls makes "
                             "them), for a 32-bit program; the prefix must be made with them")
    parser.add_argument("--out", required=True, help="folder for the screenshots")
    parser.add_argument("--update-docs", metavar="DOCS",
                        help="also write the UTF-8 xterm's frame to DOCS/display.png")
    # Where the windows run on a slow emulated machine, whose Python would
    # take minutes over the checks: they run there with --capture-to, and
    # here with --check-from.
    parser.add_argument("--capture-to", metavar="FILE",
                        help="run the windows and keep what the checks read in FILE, unchecked")
    parser.add_argument("--check-from", metavar="FILE",
                        help="check what a run with --capture-to kept, running no window")
    args, rest = parser.parse_known_args()
    if not args.check_from:
        missing = [name for name in ("tool", "windows_tool", "recording_shutdown", "wine_run",
                                     "wine_prefix") if not getattr(args, name)]
        if missing:
            parser.error("needed to run the windows: " +
                         ", ".join("--" + name.replace("_", "-") for name in missing))
    for name, value in vars(args).items():
        setattr(SETTINGS, name, value and os.path.abspath(value))
    os.makedirs(SETTINGS.out, exist_ok=True)
    if SETTINGS.check_from:
        result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
        sys.exit(not result.wasSuccessful())
    harness.libfaketime()  # exits naming the package when it is missing
    for lang in ("ja_JP.UTF-8", "en_US.UTF-8"):  # Wine's code pages 932 and 437 come from them
        harness.ensure_locale(lang)
    SETTINGS.display = Xvfb()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))  # Xvfb is stopped all the same
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    finally:
        SETTINGS.display.stop()
    sys.exit(not result.wasSuccessful())


if __name__ == "__main__":
    main()
