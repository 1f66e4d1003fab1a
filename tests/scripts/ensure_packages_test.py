#!/usr/bin/env python3
"""scripts/ensure-packages run by a user who is not root: with sudo it
installs through sudo; without sudo, or without a terminal to type sudo's
password on, it fails with one line that says what to do. With --stage it
installs what the stage table next to it lists for the stage, as the
table's runner (scripts/run-stages) reads it.

Each row runs a copy of the script in a workspace of its own, as `nobody`
when the tests run as root, with a PATH that holds only the few programs the
script needs and, when the row says so, a stand-in `sudo` that records the
commands it is given instead of running them. Nothing is ever installed.
"""

import fcntl
import os
import pathlib
import pty
import shutil
import subprocess
import sys
import tempfile
import termios
import unittest

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
SCRIPT = SCRIPTS / "ensure-packages"
TOOLS = ["bash", "dpkg-query", "dpkg", "grep", "id", "dirname", "tr"]
INSTALLED = "dpkg"                      # on every Debian system
MISSING = "shutdown-timer-no-such-package"

# A stand-in for sudo. `sudo -n true` is the script's question whether a
# password would be asked for; every other command line is recorded.
SUDO = """#!/bin/sh
if [ "$1" = -n ]; then
    {needs_password} && {{ echo "sudo: a password is required" >&2; exit 1; }}
    shift
    [ "$*" = true ] && exit 0
fi
echo "$*" >> "{record}"
"""

# The table beside the script in the workspace: a stage that needs what is
# installed, after one that takes a missing package from a group.
STAGES = """
group      some
packages   %s

stage      first
runs       true
packages   @some

stage      second
runs       true
after      first
packages   %s
""" % (MISSING, INSTALLED)

INSTALL_COMMANDS = ["apt-get update -qq",
                    "env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "
                    + MISSING]

# sudo: None (not on PATH), "no password" or "password" (asks for one).
CASES = [
    dict(name="nothing missing needs no sudo", packages=[INSTALLED], sudo=None,
         terminal=False, status=0, stderr=[], recorded=[]),
    dict(name="without sudo: run as root or install sudo", packages=[INSTALLED, MISSING],
         sudo=None, terminal=False, status=1,
         stderr=["needs root", "run this command as root, or install sudo", MISSING],
         recorded=[]),
    dict(name="sudo without a password installs through sudo", packages=[MISSING],
         sudo="no password", terminal=False, status=0, stderr=[], recorded=INSTALL_COMMANDS),
    dict(name="sudo's password and no terminal: says a password is needed",
         packages=[MISSING], sudo="password", terminal=False, status=1,
         stderr=["needs sudo's password", "no terminal", MISSING], recorded=[]),
    dict(name="a stage's packages and those of the stages it runs after",
         packages=["--stage", "second"], sudo="no password", terminal=False, status=0,
         stderr=[], recorded=INSTALL_COMMANDS),
    dict(name="another architecture's package: the architecture is added first",
         packages=[MISSING + ":s390x", MISSING + ":s390x"], sudo="no password",
         terminal=False, status=0, stderr=[],
         recorded=["dpkg --add-architecture s390x", INSTALL_COMMANDS[0],
                   INSTALL_COMMANDS[1].replace(MISSING, "%s:s390x %s:s390x" % (MISSING, MISSING))]),
    dict(name="sudo's password on a terminal: leaves the asking to sudo",
         packages=[MISSING], sudo="password", terminal=True, status=0, stderr=[],
         recorded=INSTALL_COMMANDS),
]


def as_nobody():
    """The command prefix that drops root, or none when not root already."""
    if os.geteuid() != 0:
        return []
    return [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]


def make_workspace(root, sudo):
    bin_dir = root / "bin"
    bin_dir.mkdir()
    for tool in TOOLS:
        (bin_dir / tool).symlink_to(shutil.which(tool))
    # Debian's own, which `nobody` may run.
    (bin_dir / "python3").symlink_to("/usr/bin/python3")
    record = root / "sudo-commands"
    record.touch()
    record.chmod(0o666)
    if sudo:
        stand_in = bin_dir / "sudo"
        stand_in.write_text(SUDO.format(needs_password="true" if sudo == "password" else "false",
                                        record=record))
        stand_in.chmod(0o755)
    script = root / "ensure-packages"
    shutil.copy(SCRIPT, script)
    script.chmod(0o755)
    for name in ("run-stages", "block_table.py", "sessions.py"):
        shutil.copy(SCRIPTS / name, root / name)
    (root / "stages").write_text(STAGES)
    root.chmod(0o755)
    return script, bin_dir, record


def run(command, env, terminal, stderr_path):
    """Runs without a controlling terminal, or with a new pseudo-terminal as
    its controlling terminal and standard input."""
    with open(stderr_path, "wb") as stderr:
        if not terminal:
            return subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=stderr,
                                  start_new_session=True, timeout=60)
        controller, terminal_end = pty.openpty()

        def take_terminal():
            os.setsid()
            fcntl.ioctl(terminal_end, termios.TIOCSCTTY, 0)

        try:
            return subprocess.run(command, env=env, stdin=terminal_end,
                                  stdout=subprocess.PIPE, stderr=stderr,
                                  preexec_fn=take_terminal, timeout=60)
        finally:
            os.close(terminal_end)
            os.close(controller)


class EnsurePackagesTest(unittest.TestCase):
    def test_user_who_is_not_root(self):
        for case in CASES:
            with self.subTest(case["name"]), tempfile.TemporaryDirectory() as workspace:
                root = pathlib.Path(workspace)
                script, bin_dir, record = make_workspace(root, case["sudo"])
                env = {"PATH": str(bin_dir), "LC_ALL": "C"}
                result = run(as_nobody() + [str(script)] + case["packages"], env,
                             case["terminal"], root / "stderr")
                stderr = (root / "stderr").read_text()
                self.assertEqual(result.returncode, case["status"], stderr)
                self.assertNotIn("command not found", stderr)
                if case["stderr"]:
                    self.assertEqual(len(stderr.splitlines()), 1, stderr)
                    for text in case["stderr"]:
                        self.assertIn(text, stderr)
                    self.assertEqual(result.stdout, b"")
                else:
                    self.assertEqual(stderr, "")
                self.assertEqual(record.read_text().splitlines(), case["recorded"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
