#!/usr/bin/env python3
"""What the countdown costs, how late the shutdown command comes, how fast a long file is read.

    python3 bench/run_bench.py [--seconds 15] [--runs 20] [--wine auto|off]

The Windows programs are measured too when their builds are there: the
64-bit one (build/windows-x64) under Wine, the 32-bit one (build/windows-x86)
in Wine's WoW64 mode once `ctest --preset windows-x86` has fetched Wine's
32-bit DLLs, where tests/windows/x86-host runs it (bench/x86_rows.py
measures its rows there); with --x86-beside, while this machine's rows are
measured.

Prints Markdown tables of figures beside their goals (docs/benchmarks.md
explains each). Every run is started by the end-to-end harness
(tests/e2e/harness, harness.launch); the cost runs wait for 24:00, which
never comes. The guard replaces itself with the measured program (or the
measuring one), so its own start is not measured. No run can power anything
off: docs/DEVELOPING.md#how-no-test-can-power-anything-off.

It fails (status 1), naming the row and why, when a row it measures gives
no figure (a Windows program it cannot run is left out on purpose, with a
"Not measured" line); with --max-instructions N also when a countdown cycle
takes more than N instructions under callgrind, the one figure that does not
depend on the machine's load. Times are reported, never judged.
scripts/test runs a short pass (scripts/stages: --seconds 2 --warmup 1
--runs 1 --max-instructions 10000 --x86-beside).
"""

import argparse
import concurrent.futures
import contextlib
import dataclasses
import datetime
import json
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402

SHELL_LOOP = "while true; do clear; date; sleep 1; done"
LONG_DIGITS = 10 * 1000 * 1000  # digits before the colon in the long timer.txt

# Goals, printed beside the figures.
CPU_SHARE_OF_LOOP = 1 / 20
MEMORY_FACTOR_OF_SLEEP = 1.2
DELAY_MEDIAN = 0.6
DELAY_MAX = 1.1
FIRST_FRAME = 1.0


class Command(harness.Program):
    """Any program run like the tool (sleep, the shell loop) in a workspace."""

    def __init__(self, *argv):
        self.argv = list(argv)

    def command(self, ws, args):
        return self.argv + list(args)


# ---- CPU per cycle and peak memory ----

# The shortest measured span of a cost run. A countdown cycle comes once a
# second, and a run of L seconds sees L or L + 1 of them, as where in the
# second it starts falls: a run only a second longer than its warm-up run
# can see no cycle more (measured: a third of such pairs), and then gives no
# figure.
MIN_SECONDS = 2

# How often cost() measures its pair of runs when the longer one, with more
# cycles, came out no dearer than the shorter: a busy machine can delay the
# shorter run's end by more than the longer run's extra second, and the
# difference of those would be a negative cost.
COST_ATTEMPTS = 3


def cost(program, cycles_of, seconds, warmup, comspec=False):
    """CPU per cycle of a program and the processes it starts, output
    redirected to a file.

    Two runs, warmup and warmup + seconds long, each stopped with SIGTERM; the
    kernel's account of each (the process and the children it waited for)
    gives its CPU time. The difference over the difference in cycles leaves
    out starting and stopping (no cycles more, as for sleep: no figure); a
    pair with more cycles but no more CPU is measured again, COST_ATTEMPTS
    times in all, and gives no figure if none makes sense. Also the peak
    resident set of the program's own process (VmHWM) just before the long
    run is stopped: the kernel's ru_maxrss, which /usr/bin/time reports,
    would carry over the resident set of the process that forked it.
    """
    for _ in range(COST_ATTEMPTS):
        runs, peaks = [], []
        for span in (warmup, warmup + seconds):
            with harness.Workspace() as ws:
                start = harness.Start(comspec=comspec,
                                      env={"TERM": os.environ.get("TERM", "xterm-256color")})
                stop = harness.Stop(after_tool_seconds=span,
                                    before=lambda pid: peaks.append(peak_kib(pid)))
                run = harness.run(program, ws, timer=b"24:00", start=start, stop=stop)
                runs.append((run.cpu, cycles_of(run.output)))
        (cpu1, cycles1), (cpu2, cycles2) = runs
        peak = peaks[-1] if peaks else None
        if cycles2 <= cycles1:
            return None, peak
        if cpu2 > cpu1:
            return (cpu2 - cpu1) / (cycles2 - cycles1), peak
    return None, peak


def schedstat_seconds(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def own_cost(find_pid, seconds, warmup):
    """CPU per cycle of one process alone, from its own accounting in /proc
    (all its run time, in nanoseconds) over `seconds` after `warmup`, at one
    cycle a second; and its peak resident set (VmHWM) at the end."""
    time.sleep(warmup)
    pid = find_pid()
    if pid is None:
        return None, None
    start, started = schedstat_seconds(pid), time.monotonic()
    time.sleep(seconds)
    used, span = schedstat_seconds(pid) - start, time.monotonic() - started
    return used / span, peak_kib(pid)


@contextlib.contextmanager
def counting_down(program, ws, start, stdout):
    """The tool started as harness.launch says, counting down to 24:00 (which
    never comes) with its output to `stdout`, while the block measures it;
    stopped and ended after."""
    ws.timer(b"24:00")
    launched = harness.launch(program, ws, start)
    proc = subprocess.Popen(launched.argv, cwd=ws.work, env=launched.environment(),
                            stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        yield proc
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        harness.end(proc)


def file_cost(program, seconds, warmup):
    """own_cost of the tool, COMSPEC unset, output redirected to a file."""
    with harness.Workspace() as ws, open(os.path.join(ws.root, "stdout"), "wb") as out:
        with counting_down(program, ws, harness.Start(comspec=False), out) as proc:
            return own_cost(lambda: proc.pid, seconds, warmup)


def terminal_cost(program, seconds, warmup):
    """own_cost of the tool in a tmux pane on a UTF-8 locale."""
    terminal = harness.Terminal(width=80, height=24)
    with harness.Workspace() as ws:
        try:
            ws.timer(b"24:00")
            terminal.start(program, ws, harness.Start(comspec=False, locale="C.UTF-8"))

            def pid():
                with open(terminal.pid_file) as f:
                    return int(f.read())
            return own_cost(pid, seconds, warmup)
        finally:
            terminal.close()


def instructions_per_cycle(program, leads=(6, 18)):
    """Instructions per countdown cycle under callgrind: two runs that reach
    their target after different numbers of cycles; the difference in
    instructions over the difference in cycles. The real clock is used
    (libfaketime's own instructions would count): a time zone offset puts
    local time `lead` seconds before the target."""
    counts = []
    for lead in leads:
        with harness.Workspace() as ws:
            out = os.path.join(ws.root, "callgrind.out")
            start = harness.Start(comspec=False, zone=harness.zone_where(22, 0, -lead),
                                  wrapper=("valgrind", "--tool=callgrind",
                                          "--callgrind-out-file=" + out))
            run = harness.run(program, ws, timer=b"22:00", start=start,
                              stop=harness.Stop(after_tool_seconds=lead + 60))
            with open(out) as f:
                total = int(re.search(r"^(?:summary|totals): (\d+)", f.read(), re.M).group(1))
            counts.append((total, run.output.count(b"\f")))
    (ir1, cycles1), (ir2, cycles2) = counts
    per_cycle = (ir2 - ir1) / (cycles2 - cycles1) if cycles2 != cycles1 else None
    return per_cycle, cycles1, cycles2


# ---- Delay from the target minute to the shutdown command ----

def delay_run(program, margin):
    """One run that starts `margin` s (whole seconds, plus a random part of
    one) before a target minute begins, on a clock offset by libfaketime;
    the delay from that moment to the stand-in's log being written (the
    kernel's time stamp, out of libfaketime's reach), or None when the tool
    showed no frame before the minute."""
    # Each run would otherwise start in the same phase of the second as the
    # last one ended.
    time.sleep(random.random())
    with harness.Workspace() as ws:
        now = time.time()
        begins = int(now) + margin  # real time at which the target minute begins
        minute = (begins // 60 + 1) * 60  # that minute on the offset clock
        ws.timer(time.strftime("%H:%M", time.gmtime(minute)).encode())
        run = harness.run(program, ws, start=harness.Start(clock="+%ds" % (minute - begins)),
                          stop=harness.Stop(after_tool_seconds=margin + 30))
        if run.status != 0 or run.commands[-1:] != [harness.SHUTDOWN_COMMAND]:
            return None
        if run.commands.count("cls") < 2:
            return None
        return os.stat(ws.interpreter_log).st_mtime_ns / 1e9 - begins


def delays(program, runs, margin):
    got, tries = [], 0
    while len(got) < runs and tries < 2 * runs:
        tries += 1
        delay = delay_run(program, margin)
        if delay is not None:
            got.append(delay)
    return got


# ---- Start to first frame ----

def first_frame(program, contents, runs=3):
    """Real seconds from starting the tool in a tmux pane to its first frame
    on the screen, for each of `runs` runs; a run with no frame within 30 s
    ends the row with the runs before it. The clock is the real one, in a
    zone whose local time is noon as the run starts, so that a target of
    the evening is hours away at any time of day."""
    times = []
    for _ in range(runs):
        terminal = harness.Terminal(width=80, height=24)
        with harness.Workspace() as ws:
            try:
                ws.timer(contents)
                started = time.monotonic()
                terminal.start(program, ws, harness.Start(
                    comspec=False, locale="C.UTF-8", zone=harness.zone_where(12, 0, 0)))
                while harness.SHUTDOWN_TEXT not in terminal.screen():
                    if time.monotonic() - started > 30:
                        return times
                    time.sleep(0.005)
                times.append(time.monotonic() - started)
            finally:
                terminal.close()
    return times


# ---- The Windows program ----

def find_wine_process(ws, name):
    """The process of program `name` started for workspace ws: Wine starts a
    Windows program's process outside the starter's process tree, but with
    its Unix environment."""
    marker = ("SHUTDOWN_LOG=" + ws.shutdown_log).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if not f.read().split(b"\0")[0].decode(errors="replace").endswith(name):
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            pass
    return None


# How long a Wine row may wait for its process and its cycles, however busy
# the machine: a bound for a run gone wrong, never reached by a slow one.
WINE_PROGRESS_LIMIT = harness.limits.seconds("SHUTDOWN_TIMER_BENCH_WINE_PROGRESS_LIMIT_SECONDS")


def wine_cost(program, seconds, warmup):
    """own_cost of shutdown_timer.exe's process under Wine (COMSPEC = the
    stand-in), counting cycles in the stand-in's log; the stand-in's
    processes and Wine's server are not counted."""
    with harness.Workspace() as ws, counting_down(program, ws, harness.Start(),
                                                  subprocess.DEVNULL):
        # Waits follow the program's progress, not the clock alone: on a
        # busy machine Wine starts the process and each run of its
        # interpreter late, and a fixed window saw no cycle at all.
        give_up = time.monotonic() + WINE_PROGRESS_LIMIT
        time.sleep(warmup)
        pid = find_wine_process(ws, "shutdown_timer.exe")
        while pid is None or not ws.logs()[0].count("cls"):
            if time.monotonic() > give_up:
                return None, None
            time.sleep(0.2)
            pid = pid or find_wine_process(ws, "shutdown_timer.exe")
        start, cycles = schedstat_seconds(pid), ws.logs()[0].count("cls")
        time.sleep(seconds)
        while ws.logs()[0].count("cls") - cycles < 2 and time.monotonic() < give_up:
            time.sleep(0.2)
        used = schedstat_seconds(pid) - start
        cycles = ws.logs()[0].count("cls") - cycles
        return (used / cycles if cycles else None), peak_kib(pid)


def windows_programs(args):
    """The Windows programs to measure under Wine, [(name, harness.Wine)],
    and a note for each one left out. Each has a Wine prefix of its own:
    starting and stopping its server never touches a test run's, and the
    32-bit program's prefix is made with Wine's 32-bit DLLs."""
    programs, notes = [], []
    for name, build in ((X64, args.x64_build), (X86, args.x86_build)):
        wine = wine_program(build, name == X86)
        if args.wine == "off":
            notes.append("%s (--wine off)" % name)
        elif not all(os.path.exists(p) for p in (wine.tool, wine.interpreter)):
            notes.append("%s (no build with tests in %s)" % (name, build))
        elif name == X86 and subprocess.run([X86_HOST, "present"], stdin=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode != 0:
            notes.append("%s (nothing here runs the 32-bit program: tests/windows/x86-host)"
                         % name)
        else:
            programs.append((name, X86_HOST if name == X86 else wine))
    return programs, notes


X64 = "shutdown_timer.exe (x64) under Wine"
X86 = "shutdown_timer.exe (x86) under WoW64 Wine"


def wine_program(build, wow64):
    """harness.Wine for the Windows build's program in its benchmark prefix
    (tests/windows/wine-prefix), with Wine's 32-bit DLLs for a 32-bit one."""
    prefix = subprocess.run([os.path.join(REPO, "tests", "windows", "wine-prefix"),
                             "bench-x86" if wow64 else "bench-x64"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    return harness.Wine(os.path.join(build, "shutdown_timer.exe"),
                        os.path.join(build, "tests", "fake_interpreter.exe"),
                        os.path.join(REPO, "tests", "windows", "wine-run"), prefix,
                        os.path.join(build, "wow64-dlls", "i386-windows") if wow64 else None)


# ---- The tables ----

@dataclasses.dataclass
class Figures:
    """What a run of the benchmark measured, row by row. A figure of None (or
    no times at all) is a row that did not measure: the pass fails."""

    costs: list          # (subject, output, (CPU per cycle, peak KiB), judged against goals)
    instructions: tuple  # (instructions per cycle, cycles of the two runs)
    delays: list         # (subject, [seconds])
    frames: list         # (timer.txt, [seconds])
    not_measured: list   # the rows left out on purpose, and why


def measure(args, tool, windows, log):
    s, w = args.seconds, args.warmup
    elsewhere = None
    if args.x86_beside and any(wine is X86_HOST for _, wine in windows):
        # Its result() raises what the thread raised, SystemExit too.
        elsewhere = concurrent.futures.ThreadPoolExecutor(max_workers=1).submit(
            measure_x86, args)
    notes = []  # the rows left out on purpose where they ran
    log("CPU and memory")
    floor = cost(Command("sleep", "3600"), lambda out: 0, s, w)
    loop = cost(Command("bash", "-c", SHELL_LOOP), lambda out: out.count(b"UTC"), s, w)
    costs = [
        (FLOOR, "file", floor, False),
        ("shell loop", "file", loop, False),
        ("shutdown_timer", "file", file_cost(tool, s, w), True),
        ("shutdown_timer, COMSPEC = stand-in", "file",
         cost(tool, lambda out: out.count(b"<cls>"), s, w, comspec=True), False),
        ("shutdown_timer", "tmux terminal", terminal_cost(tool, s, w), True),
    ]
    log("instructions per cycle (callgrind)")
    instructions = instructions_per_cycle(tool)
    log("the shutdown delay")
    delay_rows = [("shutdown_timer (native)", delays(tool, args.runs, 2))]
    log("the first frame")
    frames = [("`22:00`", first_frame(tool, b"22:00")),
              ("10 MB of digits, then `:00`", first_frame(tool, b"1" * LONG_DIGITS + b":00"))]
    for name, wine in windows:
        log(name)
        if wine is X86_HOST:
            x86_costs, x86_delays, x86_note = elsewhere.result() if elsewhere \
                else measure_x86(args)
            costs += x86_costs
            delay_rows += x86_delays
            if x86_note:
                notes.append(x86_note)
            continue
        wine.start()
        try:
            costs.append((name + ", COMSPEC = stand-in (its own process)",
                          "file", wine_cost(wine, s, w), False))
            # Wine takes a while to start the program: more margin.
            delay_rows.append((name, delays(wine, args.runs, 5)))
        finally:
            wine.stop()
    return Figures(costs, instructions, delay_rows, frames, notes)


# The 32-bit program's rows are measured where tests/windows/x86-host runs
# it (here, or in the emulated machine, where this machine's kernel runs no
# 32-bit code), by bench/x86_rows.py run there; like every Wine row, never
# judged.
X86_HOST = os.path.join(REPO, "tests", "windows", "x86-host")


def x86_timing(args):
    """The 32-bit rows' span, warm-up and delay lead in seconds: at least
    those of tests/real-time.conf (where Wine takes seconds to start the
    program and each of its interpreter's runs)."""
    def at_least(value, name):
        return max(value, int(harness.limits.seconds("SHUTDOWN_TIMER_BENCH_X86_" + name)))
    return (at_least(args.seconds, "SECONDS"), at_least(args.warmup, "WARMUP_SECONDS"),
            at_least(0, "DELAY_LEAD_SECONDS"))


def measure_x86(args):
    """The 32-bit program's rows, (costs, delays, a note or None), measured
    by bench/x86_rows.py where tests/windows/x86-host runs the program; no
    figure where that run gave none."""
    out = os.path.join(REPO, "build", "bench-x86-rows.json")
    if os.path.exists(out):
        os.remove(out)
    started = time.monotonic()
    subprocess.run([X86_HOST, "run", "python3", os.path.join(REPO, "bench", "x86_rows.py"),
                    "--x86-build", args.x86_build, "--seconds", str(args.seconds),
                    "--warmup", str(args.warmup), "--runs", str(args.runs), out],
                   stdin=subprocess.DEVNULL, check=False)
    print("run_bench: the 32-bit rows took %d s" % (time.monotonic() - started), file=sys.stderr)
    # Each row says where it ran: in the emulated machine its times are
    # qemu's emulation's, not this machine's.
    where = ", on the %s route" % subprocess.run(
        [X86_HOST, "route"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL, text=True).stdout.strip()
    if not os.path.exists(out):
        return [(X86 + where, "file", (None, None), False)], [(X86 + where, [])], None
    with open(out) as f:
        figures = json.load(f)
    costs = [(name + where, output, tuple(figure), goals) for name, output, figure, goals
             in figures.get("costs", [])]
    delay_rows = [(name + where, got) for name, got in figures.get("delays", [])]
    return costs, delay_rows, figures.get("not_measured")


FLOOR = "sleep (the floor)"  # its CPU per cycle is no figure: it has no cycles


def unmeasured(figures):
    """The rows that gave no figure, each with why."""
    found = []
    for name, output, (cpu, peak), _ in figures.costs:
        if cpu is None and name != FLOOR:
            found.append("%s, %s: no CPU per cycle (no countdown cycle seen, or every "
                         "longer run cost no more than its shorter one)" % (name, output))
        if peak is None:
            found.append("%s, %s: no peak memory (the process was gone)" % (name, output))
    if figures.instructions[0] is None:
        found.append("instructions per countdown cycle: the two runs counted the same cycles")
    for name, got in figures.delays:
        if not got:
            found.append("shutdown delay, %s: no run reached the shutdown command after a "
                         "frame" % name)
    for name, got in figures.frames:
        if len(got) < 3:
            found.append("first frame, timer.txt %s: no frame within 30 s" % name)
    return found


def machine():
    model = platform.processor() or "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "%d CPUs (nproc), %s, Linux %s" % (os.cpu_count(), model, platform.release())


def ms(seconds):
    return "-" if seconds is None else "%.3f ms" % (seconds * 1000)


def mib(kib):
    return "-" if kib is None else "%.2f MiB" % (kib / 1024)


def s_or_dash(seconds):
    return "-" if seconds is None else "%.3f s" % seconds


def verdict(ok):
    return "met" if ok else "MISSED"


def print_tables(figures, args):
    print("Run %s on %s; CPU over %d s after %d s; %d delay runs each.\n" % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), machine(), args.seconds,
        args.warmup, args.runs))
    print("| subject | output | CPU per cycle | goal | | peak memory | goal | |")
    print("|---|---|---|---|---|---|---|---|")
    floor, loop = figures.costs[0][2], figures.costs[1][2]
    cpu_limit = loop[0] * CPU_SHARE_OF_LOOP if loop[0] else None
    mem_limit = floor[1] * MEMORY_FACTOR_OF_SLEEP if floor[1] else None
    for name, output, (cpu, peak), goals in figures.costs:
        cells = [ms(cpu) if name != FLOOR else "-", "", "", mib(peak), "", ""]
        if goals and cpu_limit:
            cells[1:3] = ["<= %s (loop / 20)" % ms(cpu_limit),
                          verdict(cpu is not None and cpu <= cpu_limit)]
        if goals and mem_limit:
            cells[4:6] = ["<= %s (sleep x 1.2)" % mib(mem_limit),
                          verdict(peak is not None and peak <= mem_limit)]
        print("| %s | %s | %s |" % (name, output, " | ".join(cells)))
    per_cycle, cycles1, cycles2 = figures.instructions
    print("\n| instructions per countdown cycle (callgrind) | cycles in the two runs |")
    print("|---|---|")
    print("| %s | %d and %d |" % ("-" if per_cycle is None else "%.0f" % per_cycle,
                                  cycles1, cycles2))
    print("\n| shutdown delay | runs | median | maximum | goal | |")
    print("|---|---|---|---|---|---|")
    for name, got in figures.delays:
        ok = bool(got) and statistics.median(got) <= DELAY_MEDIAN and max(got) <= DELAY_MAX
        print("| %s | %d | %s | %s | median <= %.1f s, max <= %.1f s | %s |" % (
            name, len(got), s_or_dash(statistics.median(got) if got else None),
            s_or_dash(max(got) if got else None), DELAY_MEDIAN, DELAY_MAX,
            verdict(ok) if "Wine" not in name else
            ("within" if ok else "outside") + " the native goal"))
    print("\n| start to first frame, tmux terminal | runs | median | maximum | goal | |")
    print("|---|---|---|---|---|---|")
    for name, got in figures.frames:
        goal = "< %.0f s" % FIRST_FRAME if "MB" in name else ""
        ok = verdict(bool(got) and max(got) < FIRST_FRAME) if goal else ""
        print("| timer.txt %s | %d | %s | %s | %s | %s |" % (
            name, len(got), s_or_dash(statistics.median(got) if got else None),
            s_or_dash(max(got) if got else None), goal, ok))
    for note in figures.not_measured:
        print("\nNot measured: %s." % note)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build", "default"),
                        help="native build with shutdown_timer and tests/fake_interpreter")
    parser.add_argument("--x64-build", default=os.path.join(REPO, "build", "windows-x64"),
                        help="64-bit Windows build, run under Wine")
    parser.add_argument("--x86-build", default=os.path.join(REPO, "build", "windows-x86"),
                        help="32-bit Windows build, run under Wine's WoW64 mode with the "
                             "32-bit DLLs its test preset fetched (wow64-dlls/)")
    parser.add_argument("--wine", choices=["auto", "off"], default="auto")
    parser.add_argument("--seconds", type=int, default=15,
                        help="measured span of each cost run, at least %d" % MIN_SECONDS)
    parser.add_argument("--warmup", type=int, default=3, help="span before it")
    parser.add_argument("--runs", type=int, default=20, help="delay runs for each program")
    parser.add_argument("--x86-beside", action="store_true",
                        help="measure the 32-bit program's rows while this machine's rows are "
                             "measured: every figure then comes from a busy machine, for a "
                             "pass that only checks each row gives one")
    parser.add_argument("--max-instructions", type=int, metavar="N",
                        help="fail when a countdown cycle takes more than N instructions")
    args = parser.parse_args()
    if args.seconds < MIN_SECONDS:
        parser.error("--seconds %d: at least %d (a run only a second longer than the warm-up "
                     "can see no countdown cycle more)" % (args.seconds, MIN_SECONDS))
    return args


def native_tool(args):
    """The native build to measure, once the tools the benchmark needs are there."""
    for program, package in (("tmux", "tmux"), ("valgrind", "valgrind")):
        if shutil.which(program) is None:
            sys.exit("%s is missing: install the Debian package %s" % (program, package))
    harness.libfaketime()
    tool = harness.Native(os.path.join(args.build, "shutdown_timer"),
                          os.path.join(args.build, "tests", "fake_interpreter"))
    for path in (tool.tool, tool.interpreter):
        if not os.path.exists(path):
            sys.exit("%s is missing: build it first (cmake --preset default && "
                     "cmake --build --preset default)" % path)
    return tool


def main():
    args = parse_arguments()
    tool = native_tool(args)
    windows, not_measured = windows_programs(args)
    figures = measure(args, tool, windows,
                      lambda what: print("measuring %s..." % what, file=sys.stderr))
    figures.not_measured = not_measured + figures.not_measured
    print_tables(figures, args)
    failures = unmeasured(figures)
    per_cycle = figures.instructions[0]
    if args.max_instructions is not None and per_cycle is not None \
            and per_cycle > args.max_instructions:
        failures.append("a countdown cycle takes %.0f instructions, more than %d"
                        % (per_cycle, args.max_instructions))
    if failures:
        sys.exit("\nrun_bench: FAILED\n" + "\n".join("- " + f for f in failures))


if __name__ == "__main__":
    main()
