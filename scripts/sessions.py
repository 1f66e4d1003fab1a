"""The processes of a session, from /proc: for scripts/run-stages, which ends
or raises a stage's session, and for the end-to-end harness, which checks
that a stopped run left nothing behind (tests/e2e/harness/running.py)."""

import os


def session_processes(sessions):
    """[(pid, name)]: the processes alive in any of `sessions` (session ids).
    A zombie counts as ended: its parent may simply not reap it."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # "PID (NAME) STATE PPID PGRP SESSION ..."; NAME may hold spaces.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, _, _, session = stat[stat.rindex(")") + 2:].split()[:4]
        if state not in "ZX" and int(session) in sessions:
            found.append((int(entry), name))
    return found
