#!/usr/bin/env python3
"""scripts/test's runner (scripts/run-stages) fails fast and says where: a
stage that fails beside others ends the stage in front at once, no later
stage starts, and the summary names each stage's fate with the end of the
failed one's log, and each test a failed stage's ctest run failed with the
command that runs it alone. A stage that runs the 32-bit program runs
where something does, joining it, and one that boots a machine for it
only where it has one; the
packages it lists come from the same reading of the table. Runs small
tables of its own, nothing of the project's."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
RUNNER = REPO / "scripts" / "run-stages"

# A failure beside a long stage in front; the failure at its second second.
BESIDE_FAILS = """
stage      first
runs       echo first ran

stage      doomed
runs       sleep 1; echo the cause is here; exit 3
beside     0

stage      long
runs       sleep 120

stage      later
runs       echo never
after      first
"""

# A failure in front, a stage beside still running, with a child in a
# process group of its own (as ninja's and timeout's are).
FRONT_FAILS = """
stage      slow
runs       set -m; sleep 120 & echo $! >"$CHILD_PID"; wait
beside     5

stage      broken
runs       echo broken here; false

stage      later
runs       echo never
"""

PASSES = """
stage      a
runs       echo a > a.out
beside     0

stage      b
runs       test -f a.out
after      a
"""

# A stage beside that waits for another must not hold up the stages in
# front after it.
WAITING_BESIDE = """
stage      slow
runs       sleep 3
beside     0

stage      waiter
runs       true
beside     0
after      slow

stage      front
runs       echo front ran
"""

# What a stage leaves running (here a file in the test's folder) lasts while
# the stages after it run, and ends before a later stage that does not need
# it starts.
LEFT_RUNNING = """
stage      machine
runs       echo up > "$CHILD_PID.machine"
beside     0
ends-with  rm "$CHILD_PID.machine"

stage      user
runs       sleep 1; test -f "$CHILD_PID.machine"
after      machine

stage      alone
runs       test ! -e "$CHILD_PID.machine"
"""


# A stage beside at its low priority while one in front runs, and at the
# machine's full share once the run waits on it alone: it notes its
# niceness at its start, then once that changes (or after a minute).
AWAITED = """
stage      background
runs       ps -o ni= -p $$ >"$CHILD_PID.t" && mv "$CHILD_PID.t" "$CHILD_PID.during";
           for i in $(seq 600); do [ "$(ps -o ni= -p $$)" -eq 19 ] || break; sleep 0.1; done;
           ps -o ni= -p $$ >"$CHILD_PID.after"
beside     19

stage      front
runs       while [ ! -e "$CHILD_PID.during" ]; do sleep 0.1; done
"""

# What each stage asks of the place that runs the 32-bit program, on the
# routes where it joins (tests/windows/x86-host does nothing on them).
X86_HOST = """
stage      machine
runs       echo booted
x86-host   machine

stage      needs
runs       echo needs ran on $SHUTDOWN_TIMER_X86_ROUTE
x86-host   needs x86-tests
after      machine

stage      joins
runs       echo joins ran on $SHUTDOWN_TIMER_X86_ROUTE
x86-host   joins screenshots
after      needs
"""

# A group of packages, taken by a stage that runs after another.
PACKAGES = """
group      pair
packages   p-one p-two

stage      a
runs       true
packages   p-three @pair

stage      b
runs       true
after      a
packages   p-four
"""

# A ctest run with a test that fails, and a suite of unittest rows whose
# class is the test command's last word (as the end-to-end suites' are).
CTEST = """
stage      tests
runs       cmake -S "$FOLDER/project" -B "$FOLDER/demo" -G Ninja >/dev/null &&
           ctest --test-dir "$FOLDER/demo"
"""
PROJECT = """
cmake_minimum_required(VERSION 3.20)
project(demo NONE)
enable_testing()
add_test(NAME fine COMMAND true)
add_test(NAME plain COMMAND false)
add_test(NAME suite.Rows COMMAND "%s" "{folder}/project/rows.py" Rows)
""" % sys.executable
ROWS = """
import unittest
class Rows(unittest.TestCase):
    def test_passes(self):
        pass
    def test_breaks(self):
        for row in (1, 2):
            with self.subTest(row=row):
                self.assertEqual(row, 1)
unittest.main(verbosity=2)
"""


def alive(pid):
    """True while the process runs: neither gone nor a zombie waiting for
    whoever inherited it to reap it."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class RunStagesTest(unittest.TestCase):
    def run_table(self, text, *args, files=None, route="wine"):
        """Runs the table with these arguments, after writing each of
        `files`, {name: text}, in the table's folder (its "{folder}")."""
        folder = tempfile.mkdtemp(prefix="run-stages-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        for name, content in (files or {}).items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(content.replace("{folder}", folder))
        self.child_pid = os.path.join(folder, "child.pid")
        table = os.path.join(folder, "stages")
        with open(table, "w") as f:
            f.write(text)
        started = time.monotonic()
        # The stages run in the source tree; a.out lands there and goes.
        done = subprocess.run([sys.executable, str(RUNNER), "--table", table] + list(args),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=100, env=dict(os.environ, SHUTDOWN_TIMER_X86_ROUTE=route,
                                       CHILD_PID=self.child_pid, FOLDER=folder))
        (REPO / "a.out").unlink(missing_ok=True)
        return done, time.monotonic() - started

    def summary_line(self, output, name):
        summary = output[output.index("==== Summary"):]
        return next(line for line in summary.splitlines() if line.split()[:1] == [name])

    def test_a_failure_beside_ends_the_run_at_once(self):
        done, seconds = self.run_table(BESIDE_FAILS)
        self.assertEqual(done.returncode, 1)
        self.assertLess(seconds, 30, "the stage in front was not ended")
        out = done.stdout
        self.assertIn("passed", self.summary_line(out, "first"))
        self.assertIn("FAILED", self.summary_line(out, "doomed"))
        self.assertIn("exit status 3", self.summary_line(out, "doomed"))
        self.assertIn("stopped (doomed failed)", self.summary_line(out, "long"))
        self.assertIn("not run (doomed failed)", self.summary_line(out, "later"))
        self.assertIn("the cause is here", out[out.index("---- the end of"):])
        self.assertIn("scripts/test --only doomed", out)

    def test_a_failure_in_front_ends_what_runs_beside(self):
        done, seconds = self.run_table(FRONT_FAILS)
        self.assertEqual(done.returncode, 1)
        self.assertLess(seconds, 30)
        self.assertIn("FAILED", self.summary_line(done.stdout, "broken"))
        self.assertIn("stopped (broken failed)", self.summary_line(done.stdout, "slow"))
        with open(self.child_pid) as f:
            child = int(f.read())
        self.assertFalse(alive(child), "the stage's child was left running")
        self.assertIn("not run (broken failed)", self.summary_line(done.stdout, "later"))

    def test_after_waits_for_a_stage_beside(self):
        done, _ = self.run_table(PASSES)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("passed", self.summary_line(done.stdout, "b"))

    def test_a_stage_waiting_beside_holds_up_nothing(self):
        done, _ = self.run_table(WAITING_BESIDE)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertLess(done.stdout.index("==== front passed"), done.stdout.index("==== waiter:"))

    @unittest.skipIf(os.geteuid() != 0, "only root may lower a niceness")
    def test_a_stage_beside_is_raised_once_the_run_waits_on_it(self):
        done, seconds = self.run_table(AWAITED)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertLess(seconds, 30)
        with open(self.child_pid + ".during") as during, open(self.child_pid + ".after") as after:
            self.assertEqual((int(during.read()), int(after.read())), (19, 0))

    def test_what_a_stage_left_running_ends_once_no_stage_needs_it(self):
        done, _ = self.run_table(LEFT_RUNNING)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout.count("==== machine ends:"), 1, done.stdout)
        self.assertLess(done.stdout.index("==== machine ends:"), done.stdout.index("==== alone:"))

    def test_no_stage_starts_without_room_for_their_first_runs(self):
        # A petabyte: no machine running this has it free.
        done, _ = self.run_table(PASSES.replace("beside     0", "beside     0\nspace      1000000000"))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("take about 1000000000 MB", done.stderr)
        self.assertIn("make room first", done.stderr)
        self.assertNotIn("==== a:", done.stdout, "a stage started")
        done, _ = self.run_table(PASSES.replace("beside     0", "beside     0\nspace      1"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_stages_of_the_32_bit_program_run_where_it_does(self):
        # Route: {stage: how it ended, or what it wrote}.
        cases = {"wine": {"machine": "not run (the 32-bit program runs on the wine route here",
                          "needs": "needs ran on wine", "joins": "joins ran on wine"},
                 "left-out": {"machine": "not run", "needs": "not run (nothing here runs",
                              "joins": "joins ran on left-out"}}
        for route, expected in cases.items():
            with self.subTest(route):
                done, _ = self.run_table(X86_HOST, route=route)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                for stage, text in expected.items():
                    if text.startswith("not run"):
                        self.assertIn(text, self.summary_line(done.stdout, stage))
                    else:
                        self.assertIn(text, done.stdout)
                        self.assertIn("tests/windows/x86-host join", done.stdout)

    def test_packages_of_stages_and_groups(self):
        cases = [([], "p-four p-one p-three p-two"),
                 (["a"], "p-one p-three p-two"),
                 (["b"], "p-four p-one p-three p-two"),
                 (["pair"], "p-one p-two")]
        for names, expected in cases:
            with self.subTest(names):
                done, _ = self.run_table(PACKAGES, "--packages", *names)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.split(), expected.split())
        done, _ = self.run_table(PACKAGES.replace("@pair", "@none"), "--packages")
        self.assertIn("which is no group", done.stderr)

    def test_a_package_is_written_once(self):
        # What PACKAGES becomes, each text replaced, and what the runner
        # says: a stage lists no package that a stage it runs after, directly
        # or through others, brings, unless a route may leave that one out.
        refused = ", a stage it runs after, brings already"
        b, a = "packages   p-four", "runs       true\npackages   p-three"
        cases = [([(b, b + " p-three")], "stage b lists p-three, which a" + refused),
                 ([(b, b + " @pair")], "stage b lists p-one (through @pair), which a" + refused),
                 ([(b, b + "\n\nstage      c\nruns       true\nafter      b\npackages   p-two")],
                  "stage c lists p-two, which a" + refused),
                 ([(b, b + " p-four")], "stage b lists p-four twice"),
                 ([(a, "runs       true\nx86-host   machine\npackages   p-three"),
                   (b, b + " p-three")], None)]
        for replaced, refusal in cases:
            with self.subTest(refusal):
                table = PACKAGES
                for old, new in replaced:
                    table = table.replace(old, new)
                done, _ = self.run_table(table, "--packages", "b")
                if refusal:
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn(refusal, done.stderr)
                else:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout.split(), "p-four p-one p-three p-two".split())

    def test_a_failed_test_is_named_with_its_command_alone(self):
        done, _ = self.run_table(CTEST, files={"project/CMakeLists.txt": PROJECT,
                                               "project/rows.py": ROWS})
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        named = done.stdout[done.stdout.index("---- the tests tests failed"):].splitlines()
        self.assertEqual([line.split()[0] for line in named[1:6:2]],
                         ["plain", "suite.Rows", "its"], done.stdout)
        self.assertEqual(named[5], "    its row Rows.test_breaks (row=2)")
        self.assertNotIn("  fine ", done.stdout[done.stdout.index("---- the tests"):])
        # Each command runs that test, or that row, alone, and fails.
        for line, ran, not_ran in ((2, "plain", "suite.Rows"), (4, "suite.Rows", "plain"),
                                   (6, "test_breaks", "test_passes")):
            with self.subTest(named[line - 1]):
                rerun = subprocess.run(named[line], shell=True, cwd=REPO, capture_output=True,
                                       text=True, stdin=subprocess.DEVNULL, timeout=60)
                self.assertNotEqual(rerun.returncode, 0, named[line])
                self.assertIn(ran, rerun.stdout + rerun.stderr)
                self.assertNotIn(not_ran, rerun.stdout + rerun.stderr)

    def test_only_runs_what_the_named_stage_needs(self):
        done, _ = self.run_table(PASSES.replace("runs       test -f a.out", "runs       true"),
                                 "--only", "b")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("passed", self.summary_line(done.stdout, "a"))
        done, _ = self.run_table(BESIDE_FAILS, "--only", "later")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("doomed", done.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
