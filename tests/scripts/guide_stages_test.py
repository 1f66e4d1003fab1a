#!/usr/bin/env python3
"""The developers' guide's table of what scripts/test runs stays true: its
stages are the commands scripts/test runs, in the same order, and the
guide's subsections of the stages follow that order too."""

import pathlib
import re
import sys
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
GUIDE = "docs/DEVELOPING.md"
TABLE = "## What `scripts/test` runs"
STAGES = "## The stages"
# What scripts/test runs that is a stage; cmake and ensure-packages prepare them.
STAGE_COMMAND = re.compile(r"^(ctest|scripts/test-|python3 )")
# A stage started in the background, beside the stages after it
# (`beside NICENESS LOG COMMAND...`): it counts where it starts.
BESIDE = re.compile(r"^beside -?\d+ \S+ (.*)$")


def commands_of_the_script():
    text = (REPO / "scripts" / "test").read_text().replace("\\\n", " ")
    commands = []
    for line in text.splitlines():
        line = " ".join(line.split())
        beside = BESIDE.match(line)
        if beside:
            line = beside.group(1)
        if STAGE_COMMAND.match(line):
            commands.append(line)
    return commands


def section(heading):
    lines = (REPO / GUIDE).read_text().splitlines()
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def table_rows():
    """(the command of the "Alone" cell, the first section it links to) for each row."""
    rows = []
    for line in section(TABLE):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 3 or set(cells[0]) <= set("-: ") \
                or cells[0] == "Stage":
            continue
        command = re.search(r"`([^`]+)`", cells[1])
        link = re.search(r"\]\(#([^)]+)\)", cells[2])
        rows.append((command and " ".join(command.group(1).split()), link and link.group(1)))
    return rows


def anchor(heading):
    return re.sub(r"[^a-z0-9 -]", "", heading.lower()).replace(" ", "-")


class GuideStagesTest(unittest.TestCase):
    def test_table_in_the_order_scripts_test_runs(self):
        rows = table_rows()
        self.assertGreaterEqual(len(rows), 2, "no table found under %r in %s" % (TABLE, GUIDE))
        self.assertEqual([command for command, _ in rows], commands_of_the_script(),
                         "the \"Alone\" column of %s's table under %r against the stages of "
                         "scripts/test" % (GUIDE, TABLE))

    def test_stage_sections_in_the_same_order(self):
        headings = [anchor(line[4:]) for line in section(STAGES) if line.startswith("### ")]
        linked = [link for _, link in table_rows() if link in headings]
        self.assertEqual(linked, [h for h in headings if h in linked],
                         "the subsections under %r against the table's order" % STAGES)
        self.assertGreaterEqual(len(linked), 4, "the table links to the stages' subsections")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
