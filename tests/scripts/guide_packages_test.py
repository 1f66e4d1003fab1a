#!/usr/bin/env python3
"""The developers' guide's table of the Debian packages the two commands
install stays true: it lists every package a stage of scripts/stages or
scripts/start installs, no package that none does, and says which of them
scripts/start installs (scripts/test installs every stage's)."""

import importlib.machinery
import importlib.util
import pathlib
import re
import sys
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
# The runner's own reading of the table (a script without .py).
_loader = importlib.machinery.SourceFileLoader("run_stages", str(REPO / "scripts" / "run-stages"))
run_stages = importlib.util.module_from_spec(importlib.util.spec_from_loader("run_stages", _loader))
_loader.exec_module(run_stages)
GUIDE = "docs/DEVELOPING.md"
HEADING = "## What the commands install"
STOP_WORDS = {"&&", "||", ";", "|", ")"}


def installed_by_scripts():
    """{package: {"start"} or {"test"} or both}: the packages of every stage
    in scripts/stages (scripts/test installs them), and those a script in
    scripts/ names to ensure-packages itself: scripts/start's, and the few a
    stage installs only when it needs them."""
    packages = {}
    for stage in run_stages.read_table():
        for package in stage.packages:
            packages.setdefault(package, set()).add("test")
    for script in sorted((REPO / "scripts").iterdir()):
        if not script.is_file() or script.name == "ensure-packages":
            continue
        by = "start" if script.name == "start" else "test"
        text = script.read_text(errors="replace").replace("\\\n", " ")
        for line in text.splitlines():
            found = re.search(r"scripts/ensure-packages\"?\s+(.*)", line)
            if not found or line.lstrip().startswith("#") or "--stage" in found.group(1):
                continue
            for word in found.group(1).split():
                if word in STOP_WORDS or word.startswith(("#", ">", "<")):
                    break
                if word.startswith("-"):
                    continue  # an option of ensure-packages, no package
                packages.setdefault(word, set()).add(by)
    return packages


def listed_in_guide():
    """{package: the guide's "Installed by" cell} from the table under HEADING."""
    lines = (REPO / GUIDE).read_text().splitlines()
    start = lines.index(HEADING) + 1
    packages = {}
    for line in lines[start:]:
        if re.match(r"#{1,3} ", line):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 2 or set(cells[0]) <= set("-: "):
            continue
        for name in re.findall(r"`([^`]+)`", cells[0]):
            packages[name] = cells[1]
    return packages


class GuidePackagesTest(unittest.TestCase):
    def test_table_matches_the_scripts(self):
        scripts = installed_by_scripts()
        guide = listed_in_guide()
        self.assertIn("cmake", scripts, "no packages found in scripts/stages")
        for package in sorted(set(scripts) | set(guide)):
            with self.subTest(package):
                self.assertTrue(package in guide,
                                "installed by %s, missing from %s's table under %r"
                                % (", ".join(sorted(scripts.get(package, ()))), GUIDE, HEADING))
                self.assertTrue(package in scripts,
                                "in %s's table, but no stage or scripts/start installs it" % GUIDE)
                by = scripts[package]
                expected = ", ".join(sorted(by))
                self.assertEqual(guide[package], expected,
                                 "the table's \"Installed by\" cell for %s" % package)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
