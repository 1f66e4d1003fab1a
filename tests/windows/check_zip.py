#!/usr/bin/env python3
"""Checks the Windows zip as a Windows user gets it: one folder holding the
program, README.txt, LICENSE.txt and a sample timer.txt; the text files with
CR LF line ends; README.txt plain text made from the README.md of these
sources (no Markdown left, the user's sections in order, none of the
developers'); LICENSE.txt the licence of these sources.

Usage: check_zip.py --version 1.2.3 --sources REPO ZIP
"""

import argparse
import importlib.util
import pathlib
import re
import sys
import zipfile

BOM = "\ufeff"
MARKDOWN_LEFT = ["`", "**", "](", "```", "|---", "<!--"]
DEVELOPER_HEADINGS = ["Quick start", "For developers"]


def load_generator(sources):
    spec = importlib.util.spec_from_file_location("readme_txt", sources / "cmake" / "readme_txt.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def crlf_faults(name, data):
    if re.search(rb"(?<!\r)\n|\r(?!\n)", data):
        return ["%s: a line end that is not CR LF" % name]
    if not data.endswith(b"\r\n"):
        return ["%s: the last line has no CR LF" % name]
    return []


def readme_faults(text, generator, sources, version):
    faults = []
    if not text.startswith(BOM):
        faults.append("README.txt: no UTF-8 byte-order mark, Notepad may guess another code page")
    text = text.lstrip(BOM).replace("\r\n", "\n")
    expected = generator.readme_txt((sources / "README.md").read_text(encoding="utf-8"), version)
    if text != expected:
        faults.append("README.txt: not what README.md of these sources makes (a stale build?)")
    lines = text.splitlines()
    position = 0
    for heading in generator.SECTIONS:
        try:
            found = lines.index(heading, position)
        except ValueError:
            faults.append("README.txt: section %r missing or out of order" % heading)
            continue
        if lines[found + 1] != "-" * len(heading):
            faults.append("README.txt: heading %r is not underlined" % heading)
        position = found + 1
    for heading in DEVELOPER_HEADINGS:
        if heading in lines:
            faults.append("README.txt: holds the developers' section %r" % heading)
    for markup in MARKDOWN_LEFT:
        if markup in text:
            faults.append("README.txt: Markdown left in it: %r" % markup)
    # Every list item of the user's sections begins a line of its own, nested
    # items under their parent: a flattened list reads as one run-on paragraph.
    markdown = (sources / "README.md").read_text(encoding="utf-8")
    intro, sections = generator.split_sections(markdown)
    user_lines = generator.text_lines(intro)
    for name in generator.SECTIONS:
        user_lines += generator.text_lines(sections.get(name, []))
    items = [line for line in user_lines if generator.LIST_ITEM.fullmatch(line)]
    shown = [line for line in lines if generator.LIST_ITEM.fullmatch(line)]
    if len(shown) != len(items):
        faults.append("README.txt: %d list items begin a line, README.md has %d"
                      % (len(shown), len(items)))
    if not lines[0].startswith("shutdown_timer %s" % version):
        faults.append("README.txt: first line %r does not name the version" % lines[0])
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("--sources", required=True, type=pathlib.Path)
    parser.add_argument("zip")
    args = parser.parse_args()

    folder = "shutdown_timer-%s-windows-x86/" % args.version
    expected = {folder + name for name in
                ["shutdown_timer.exe", "README.txt", "LICENSE.txt", "timer.txt"]}
    with zipfile.ZipFile(args.zip) as archive:
        names = set(archive.namelist())
        faults = ["missing: " + name for name in sorted(expected - names)]
        faults += ["not expected: " + name for name in sorted(names - expected)]
        if not faults:
            files = {name[len(folder):]: archive.read(name) for name in names}
            for name in ["README.txt", "LICENSE.txt", "timer.txt"]:
                faults += crlf_faults(name, files[name])
            if files["timer.txt"] != b"22:00\r\n":
                faults.append("timer.txt: %r, expected the sample 22:00 with CR LF"
                              % files["timer.txt"])
            licence = (args.sources / "LICENSE").read_bytes().replace(b"\n", b"\r\n")
            if files["LICENSE.txt"] != licence:
                faults.append("LICENSE.txt: not the LICENSE of these sources")
            faults += readme_faults(files["README.txt"].decode("utf-8"),
                                    load_generator(args.sources), args.sources, args.version)

    print("%s: %s" % (args.zip, ", ".join(sorted(names))))
    for fault in faults:
        print("FAULT: " + fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
