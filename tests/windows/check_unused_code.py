#!/usr/bin/env python3
"""Fails when a Windows program carries a spare helper: a function of the
program's objects that the spare helpers (timer_spare, which the tests link
and the program does not) define or call, and that nothing in the program
calls. MinGW's linker keeps every function of each object it links (its
--gc-sections keeps them all on Windows), so this follows the calls itself:
the objects are compiled with a section per function (-ffunction-sections),
each section's relocations name what it refers to, and the function sections
that neither `main` nor any data (a table of function pointers, say) leads
to are the ones nothing calls. Only those the spare helpers name are
reported: the compiler also leaves the tool's own functions out of line
after copying them into their one caller, and those are no spare helpers.

Usage: check_unused_code.py --objdump OBJDUMP --spare ARCHIVE OBJECT_OR_ARCHIVE...
"""

import argparse
import re
import subprocess
import sys

SYMBOL = re.compile(r"^\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl [^)]*\)\(ty\s+\w+\)\(scl\s+(\d+)\) "
                    r"\(nx \d+\) 0x[0-9a-f]+ (.+)$")
RELOCATIONS = re.compile(r"^RELOCATION RECORDS FOR \[(.+)\]:$")
# Sections beside the code that refer to every function: unwinding and debugging.
BOOKKEEPING = (".pdata", ".xdata", ".eh_frame", ".debug")


def by_member(text):
    """The objdump output of each object file: {name: [lines]}."""
    members, current = {}, None
    for line in text.splitlines():
        match = re.match(r"^(\S.*?):\s+file format ", line)
        if match:
            current = members.setdefault(match.group(1), [])
        elif current is not None:
            current.append(line)
    return members


def objdump(tool, option, path):
    return by_member(subprocess.run([tool, option, path], capture_output=True, text=True,
                                    check=True).stdout)


def readable(name):
    """The C++ name of a symbol (32-bit Windows adds an underscore to each)."""
    if name.startswith("__Z"):
        name = name[1:]
    return subprocess.run(["c++filt", name], capture_output=True, text=True).stdout.strip() or name


def is_text(section):
    return section.startswith(".text$") or section.startswith(".text.")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--spare", required=True, help="the spare helpers' library")
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()

    spare_names = set()  # what the spare helpers define or call
    for lines in objdump(args.objdump, "-t", args.spare).values():
        spare_names.update(match.group(3) for match in map(SYMBOL.match, lines) if match)

    defined = {}    # global symbol: (object, section)
    functions = {}  # (object, section): the symbols defined in it
    edges = {}      # (object, section): [symbol or section name it refers to]
    for path in args.objects:
        tables = objdump(args.objdump, "-t", path)
        relocations = objdump(args.objdump, "-r", path)
        for member, lines in tables.items():
            obj = (path, member)
            sections = {}
            symbols = []
            for line in lines:
                match = SYMBOL.match(line)
                if not match:
                    continue
                number, storage, name = int(match.group(1)), match.group(2), match.group(3)
                if number > 0 and storage == "3" and name.startswith("."):
                    sections[number] = name
                elif number > 0:
                    symbols.append((number, storage, name))
            for number, storage, name in symbols:
                section = sections.get(number)
                if section is None:
                    continue
                functions.setdefault((obj, section), []).append(name)
                if storage == "2":
                    defined[name] = (obj, section)
            for section in sections.values():
                functions.setdefault((obj, section), [])
            current = None
            for line in relocations.get(member, []):
                match = RELOCATIONS.match(line)
                if match:
                    current = (obj, match.group(1))
                    edges.setdefault(current, [])
                    continue
                fields = line.split()
                if current and len(fields) == 3 and re.fullmatch(r"[0-9a-f]+", fields[0]):
                    edges[current].append(fields[2])

    def targets(node):
        obj = node[0]
        for name in edges.get(node, []):
            if (obj, name) in functions:
                yield (obj, name)
            elif name in defined:
                yield defined[name]

    if not any(is_text(section) for _, section in functions) or \
            not any(name in defined for name in ("main", "_main")):
        print("check_unused_code: no main, or no section per function, in the objects: "
              "were they compiled with -ffunction-sections?", file=sys.stderr)
        return 2
    roots = [node for node in functions
             if not is_text(node[1]) and not node[1].startswith(BOOKKEEPING)]
    roots += [defined[name] for name in ("main", "_main") if name in defined]
    reached, stack = set(), list(roots)
    while stack:
        node = stack.pop()
        if node in reached:
            continue
        reached.add(node)
        stack.extend(targets(node))
    unused = sorted((node[0][1], name) for node, names in functions.items()
                    if is_text(node[1]) and node not in reached for name in names
                    if name in spare_names)
    if unused:
        print("spare helpers in the program: functions that only timer_spare names and "
              "nothing in the program calls (build them into timer_spare):", file=sys.stderr)
        for member, name in unused:
            print("  %s in %s" % (readable(name), member), file=sys.stderr)
        return 1
    print("no spare helper in the program: every function of its objects that timer_spare "
          "names is reached from main")
    return 0


if __name__ == "__main__":
    sys.exit(main())
