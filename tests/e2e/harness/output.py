"""What the tool writes, and how the stand-in interpreter shows what it was given."""

import re

# The three labels of a frame, as text; the tool writes them in code page 932
# (or in the locale's code set, to a terminal with COMSPEC unset).
SHUTDOWN_TEXT = "\u30b7\u30e3\u30c3\u30c8\u30c0\u30a6\u30f3\u6642\u523b"  # shutdown time
NOW_TEXT = "\u73fe\u5728\u6642\u523b"  # current time
REMAINING_TEXT = "\u6b8b\u308a\u6642\u9593"  # time remaining
LABEL_TEXTS = (SHUTDOWN_TEXT, NOW_TEXT, REMAINING_TEXT)
SHUTDOWN_LABEL, NOW_LABEL, REMAINING_LABEL = (text.encode("cp932") for text in LABEL_TEXTS)

FRAME = re.compile(
    re.escape(SHUTDOWN_LABEL) + rb" (-?\d\d):(-?\d\d):00\r\n"
    + re.escape(NOW_LABEL) + rb" (\d\d):(\d\d):(\d\d)\r\n"
    + re.escape(REMAINING_LABEL) + rb" (-?\d\d):(-?\d\d):(-?\d\d)\Z")
MARKER = re.compile(rb"<([^<>]*)>")

SETUP = b"<cls><COLOR B>"  # the stand-in's markers for the first two command lines
SHUTDOWN_COMMAND = "shutdown -s -t 1"


def split_cycles(output):
    """The output between the interpreter's markers: (head, [(marker, text after it)])."""
    parts = MARKER.split(output)
    head, rest = parts[0], parts[1:]
    return head, [(rest[i].decode(), rest[i + 1]) for i in range(0, len(rest), 2)]


def remaining(hour, minute, h, m, s):
    """The time from h:m:s to the next hour:minute:00, for in-range targets."""
    left = ((hour * 60 + minute) * 60 - (h * 60 + m) * 60 - s) % 86400
    return left // 3600, left // 60 % 60, left % 60
