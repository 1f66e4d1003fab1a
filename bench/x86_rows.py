#!/usr/bin/env python3
"""The benchmark's rows of the 32-bit program, measured where
tests/windows/x86-host runs it (bench/run_bench.py starts this script
there, and reads what it writes):

    tests/windows/x86-host run python3 bench/x86_rows.py --seconds S \\
        --warmup W --runs N [--x86-build FOLDER] JSON

JSON gets {"costs": [...], "delays": [...]} as run_bench.py's tables take
them, or {"not_measured": why}. The spans are at least those
tests/real-time.conf gives a Wine that starts its processes slowly.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--x86-build", default=os.path.join(run_bench.REPO, "build",
                                                            "windows-x86"))
    parser.add_argument("--seconds", type=int, required=True)
    parser.add_argument("--warmup", type=int, required=True)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("json")
    args = parser.parse_args()
    wine = run_bench.wine_program(args.x86_build, wow64=True)
    name = run_bench.X86
    if not os.path.isdir(wine.dll_path):
        figures = {"not_measured": "%s (no 32-bit Wine DLLs in %s: `ctest --preset windows-x86` "
                                   "fetches them)" % (name, wine.dll_path)}
    else:
        run_bench.harness.libfaketime()
        s, w, lead = run_bench.x86_timing(args)
        wine.start()
        try:
            figures = {"costs": [[name + ", COMSPEC = stand-in (its own process)", "file",
                                  list(run_bench.wine_cost(wine, s, w)), False]],
                       "delays": [[name, run_bench.delays(wine, args.runs, lead)]]}
        finally:
            wine.stop()
    with open(args.json, "w") as f:
        json.dump(figures, f)


if __name__ == "__main__":
    main()
