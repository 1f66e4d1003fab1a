#!/usr/bin/env python3
"""The developers' guide's table of what scripts/test runs stays true: its
rows are the stages `scripts/test --list` prints, with the same commands in
the same order, and the guide's subsections of the stages follow that order
too."""

import pathlib
import re
import subprocess
import sys
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
GUIDE = "docs/DEVELOPING.md"
TABLE = "## What `scripts/test` runs"
STAGES = "## The stages"


def listed_stages():
    """(name, command) of each stage, as `scripts/test --list` prints them."""
    out = subprocess.run([sys.executable, str(REPO / "scripts" / "run-stages"), "--list"],
                         capture_output=True, text=True, check=True).stdout
    rows = [line.split("\t") for line in out.splitlines()[1:]]
    return [(row[0], row[4]) for row in rows]


def section(heading):
    lines = (REPO / GUIDE).read_text().splitlines()
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def table_rows():
    """(stage, command, the first section linked) for each row of the table."""
    rows = []
    for line in section(TABLE):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 3 or set(cells[0]) <= set("-: ") \
                or cells[0] == "Stage":
            continue
        name = re.search(r"`([^`]+)`", cells[0])
        command = re.search(r"`([^`]+)`", cells[1])
        link = re.search(r"\]\(#([^)]+)\)", " ".join(cells[2:]))
        rows.append((name and name.group(1), command and " ".join(command.group(1).split()),
                     link and link.group(1)))
    return rows


def anchor(heading):
    return re.sub(r"[^a-z0-9 -]", "", heading.lower()).replace(" ", "-")


class GuideStagesTest(unittest.TestCase):
    def test_table_is_the_list_of_stages(self):
        rows = table_rows()
        self.assertGreaterEqual(len(rows), 2, "no table found under %r in %s" % (TABLE, GUIDE))
        self.assertEqual([(name, command) for name, command, _ in rows], listed_stages(),
                         "%s's table under %r against `scripts/test --list`" % (GUIDE, TABLE))

    def test_stage_sections_in_the_same_order(self):
        headings = [anchor(line[4:]) for line in section(STAGES) if line.startswith("### ")]
        linked = []
        for _, _, link in table_rows():
            if link in headings and link not in linked:
                linked.append(link)
        self.assertEqual(linked, [h for h in headings if h in linked],
                         "the subsections under %r against the table's order" % STAGES)
        self.assertGreaterEqual(len(linked), 4, "the table links to the stages' subsections")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
