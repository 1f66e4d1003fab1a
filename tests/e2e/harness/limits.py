#!/usr/bin/env python3
"""The tests' real-time limits, from tests/real-time.conf, which says what
each bounds and why; its one reader.

    limits.py NAME    prints NAME's value here (for shell scripts)
"""

import os
import sys

CONF = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))), "real-time.conf")


def lines(path=CONF):
    """[(ROUTE, NAME, VALUE)], in the file's order."""
    found = []
    with open(path) as conf:
        for number, line in enumerate(conf, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            name, equals, value = words[-1].partition("=")
            if len(words) != 2 or not equals:
                raise SystemExit("%s:%d: not ROUTE NAME=VALUE" % (path, number))
            found.append((words[0], name, value))
    return found


def for_route(route, path=CONF):
    """{NAME: VALUE}: every "any" line's, each replaced by the route's own."""
    found = lines(path)
    values = {name: value for where, name, value in found if where == "any"}
    for where, name, value in found:
        if where == route:
            if name not in values:
                raise SystemExit("%s: %s has no \"any\" line" % (path, name))
            values[name] = value
    return values


def seconds(name):
    """NAME's value: the environment's (scripts/test hands the route's),
    else the "any" line's."""
    value = os.environ.get(name) or for_route("any").get(name)
    if value is None:
        raise KeyError("%s is no limit of %s" % (name, CONF))
    return float(value)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    print("%g" % seconds(sys.argv[1]))
