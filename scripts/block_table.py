"""Reads a table of blocks, the form of scripts/stages and of
tests/guest/power-off.boots: lines "KEY VALUE", a blank line between
blocks, "#" lines left out, and a line that starts with white space going
on the line before it. What each key means is the table's reader's own;
this reads the lines and refuses a key the table has not.

    python3 scripts/block_table.py TABLE KEY...

prints each line of TABLE as "LINE<tab>KEY<tab>VALUE" (a continued line
joined to its own), a blank line between blocks, for a shell to read with
`IFS=$'\\t' read -r line key value`; it fails with "TABLE:LINE: why" on
standard error."""

import sys


def table_blocks(path, keys):
    """Each block of the table at `path`, a list of (line number, key,
    value): the value stripped, a continued line's joined to it with a
    space. Exits with "PATH:LINE: why" at a key not in `keys`, or a
    continued line with no line before it in its block."""
    block = []
    with open(path) as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                if block:
                    yield block
                block = []
                continue
            if line[0] in " \t":
                if not block:
                    raise SystemExit("%s:%d: a continued line with nothing before it" % (path, number))
                first, key, value = block[-1]
                block[-1] = (first, key, (value + " " + line.strip()).strip())
                continue
            key, _, value = line.partition(" ")
            key = key.strip()
            if key not in keys:
                raise SystemExit("%s:%d: no such key: %s" % (path, number, key))
            block.append((number, key, value.strip()))
    if block:
        yield block


def main(argv):
    if len(argv) < 2:
        raise SystemExit("usage: block_table.py TABLE KEY...")
    blocks = list(table_blocks(argv[0], set(argv[1:])))
    print("\n\n".join("\n".join("%d\t%s\t%s" % row for row in block) for block in blocks))


if __name__ == "__main__":
    main(sys.argv[1:])
