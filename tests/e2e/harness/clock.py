"""The clocks a run can give the tool: the stepped clock the suites use,
libfaketime's real-time clock for what must take real time (the screenshots,
the benchmark, a terminal), and local times on the real clock."""

import contextlib
import glob
import os
import shutil
import sys
import sysconfig
import time

FAKETIME_FMT = "%Y-%m-%d %H:%M:%S"


def libfaketime():
    """The path of the libfaketime preload library, or exits naming the package."""
    multiarch = sysconfig.get_config_var("MULTIARCH") or "*"
    patterns = ["/usr/lib/%s/faketime/libfaketime.so.1" % multiarch,
                "/usr/lib/*/faketime/libfaketime.so.1",
                "/usr/lib64/faketime/libfaketime.so.1",
                "/usr/lib/faketime/libfaketime.so.1",
                "/usr/local/lib/faketime/libfaketime.so.1"]
    for pattern in patterns:
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    sys.exit("libfaketime is missing: install the Debian package faketime, which brings it")


# The stepped clock's preload library (tests/stepped_clock.cpp), which the
# suites are given on their command line (case.main, --stepped-clock).
STEPPED_CLOCK = {"library": None}


# This machine's folder of libraries in a preload path, which the loader
# of each process writes as $LIB (lib/MULTIARCH on Debian): a path written
# with $LIB names the library of the process's own architecture, so that the
# arm64 program and this machine's programs it starts each load their own.
THIS_MACHINES_LIB = "lib/" + (sysconfig.get_config_var("MULTIARCH") or "")


def for_every_architecture(library):
    """`library`, a path of this machine's, as the preload path that names
    its copy of each process's architecture, where it is in this machine's
    folder of libraries (/usr/lib/MULTIARCH/...); otherwise as it is."""
    folder = "/%s/" % THIS_MACHINES_LIB
    return library.replace(folder, "/$LIB/", 1) if folder in library else library


def use_stepped_clock(library):
    """Makes `library` the stepped clock of every later run; exits naming
    the build that makes it when it is missing. A path with $LIB (the arm64
    build's) names one library for each architecture."""
    if not os.path.isfile(library.replace("$LIB", THIS_MACHINES_LIB)):
        sys.exit("%s is missing: build the native preset (default) first, which makes the "
                 "stepped clock" % library)
    STEPPED_CLOCK["library"] = os.path.abspath(library)


def copy_stepped_clock(library, folder):
    """A copy in `folder` of the stepped clock `library` (the suite's when
    None), for a run whose user cannot reach the build, and the path that
    names the copy. A path with $LIB names a library for each architecture
    in the folder before $LIB, laid out as the build made it: that folder
    is copied whole, links followed."""
    library = library or STEPPED_CLOCK["library"]
    assert library, "a stepped clock needs the suite's --stepped-clock"
    if "$LIB" not in library:
        return shutil.copy(library, folder)
    root, _, name = library.partition("$LIB")
    copied = os.path.join(folder, os.path.basename(os.path.dirname(root)))
    shutil.copytree(root, copied, dirs_exist_ok=True)
    return copied + "/$LIB" + name


def stepped_clock_environment(instant, zone, library=None):
    """The variables that give a process the stepped clock.

    `instant` ("2026-12-11 21:59:56", local time in `zone`) is where the
    clock starts; it moves only when the process pauses, by the time asked
    for, and the pause returns at once (tests/stepped_clock.cpp). So a run's
    seconds are the same however long its processes take to start: every
    cycle of the countdown reads the second after the one before. Each
    process started with these variables has its own clock from `instant`:
    the tool, and under Wine each Windows process. `library` is the
    stepped clock's preload library where not the suite's."""
    library = library or STEPPED_CLOCK["library"]
    assert library, "a stepped clock needs the suite's --stepped-clock"
    preload = [library] + [p for p in os.environ.get("LD_PRELOAD", "").split(":") if p]
    return {"LD_PRELOAD": ":".join(preload),
            "STEPPED_CLOCK_START": "%d" % epoch_seconds(instant, zone)}


def epoch_seconds(instant, zone):
    """Seconds since the epoch of `instant` (FAKETIME_FMT), local time in `zone`."""
    with local_zone(zone):
        return int(time.mktime(time.strptime(instant, FAKETIME_FMT)))


def clock_slowdown():
    """How many times slower than real time libfaketime's clocks that start
    at an instant run: SHUTDOWN_TIMER_CLOCK_SLOWDOWN, 1 when unset. Set for
    the screenshots' windows (scripts/test-screenshots), which show the
    program at its own pace, each second running Wine's cmd: slowed, the
    windows show the seconds they would on a quiet machine. The suites'
    stepped clock needs no such factor."""
    return float(os.environ.get("SHUTDOWN_TIMER_CLOCK_SLOWDOWN") or 1)


def slowed(clock):
    """The FAKETIME value `clock`, slowed as clock_slowdown() says when it
    starts at an instant ("@..."); an offset of the real clock as it is."""
    factor = clock_slowdown()
    if factor == 1 or not clock.startswith("@"):
        return clock
    instant, _, speed = clock.partition(" x")
    return "%s x%g" % (instant, float(speed or 1) / factor)


def clock_environment(clock):
    """The variables that give a process libfaketime's clock.

    `clock` is a FAKETIME value: "@2026-12-11 21:59:56" starts the clock at
    that local time when the process starts, " x10" after it runs it ten
    times as fast (the one-second pauses shorten with it), "+5s" offsets the
    real clock. Every process started with these variables keeps its own
    clock, from its own start.
    The library is preloaded into the tool itself (see launch()), so that
    nothing stands between a test and the tool's process.
    """
    preload = [for_every_architecture(libfaketime())] + [
        p for p in os.environ.get("LD_PRELOAD", "").split(":") if p]
    return {"LD_PRELOAD": ":".join(preload), "FAKETIME": slowed(clock),
            "FAKETIME_FMT": FAKETIME_FMT}


def remove_faketime_files(pid):
    """Removes the shared-memory files libfaketime made in process `pid`, if
    any: it makes them in the first process it is loaded into and removes
    them only when that process ends by itself, so a stopped run, or one
    whose process became another program, leaves them in /dev/shm."""
    for name in ("faketime_shm_%d" % pid, "sem.faketime_sem_%d" % pid):
        try:
            os.remove(os.path.join("/dev/shm", name))
        except FileNotFoundError:
            pass


def zone_where(hour, minute, second):
    """A POSIX TZ value whose local time now is hour:minute:second, for runs on
    the real clock (libfaketime's clock cannot be had by every run). `second`
    may be negative: zone_where(22, 0, -6) is six seconds before 22:00."""
    offset = int((hour * 60 + minute) * 60 + second - time.time() % 86400) % 86400
    return "XXX-%d:%02d:%02d" % (offset // 3600, offset // 60 % 60, offset % 60)


def clock_start(clock, zone):
    """Where the tool's clock of FAKETIME value `clock` ("@instant [xN]" or
    an offset) in zone `zone` starts, and how fast it runs: (local time of
    day in seconds, seconds of the clock a real second). None: the real
    clock. (A clock that stands still is the stepped one's, Start.stepped_clock.)"""
    if clock and clock.startswith("@"):  # libfaketime reads the instant in the zone
        instant, _, speed = clock[1:].partition(" x")
        return time_of_day(instant), float(speed or 1)
    offset = float(clock.rstrip("s")) if clock else 0.0
    return local_seconds(time.time() + offset, zone), 1.0


def time_of_day(instant):
    """Seconds since midnight of an instant written as FAKETIME_FMT says."""
    hour, minute, second = instant.split()[1].split(":")
    return (int(hour) * 60 + int(minute)) * 60 + int(second)


def local_seconds(when, zone):
    """Seconds since midnight, local time in `zone`, of the epoch time `when`."""
    with local_zone(zone):
        local = time.localtime(when)
    return (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec


@contextlib.contextmanager
def local_zone(zone):
    """This process's local time in `zone` (a TZ value) for the block's length."""
    saved = os.environ.get("TZ")
    os.environ["TZ"] = zone
    time.tzset()
    try:
        yield
    finally:
        if saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved
        time.tzset()
