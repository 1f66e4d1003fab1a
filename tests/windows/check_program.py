#!/usr/bin/env python3
"""Checks a Windows program's file: a console program for the expected
machine that needs no DLL beyond those every Windows has and, when asked,
carries a version resource naming the product, its version and what it does.

The DLLs allowed are the two a MinGW-w64 program always imports:
KERNEL32.dll, the system itself, and msvcrt.dll, the C runtime shipped with
every Windows since Windows 2000. Everything else the compiler brings
(libgcc, libstdc++, winpthread) must be linked in: a program that needed
libstdc++-6.dll or libwinpthread-1.dll would not start on a machine without
them. Any other system DLL would be allowed by Windows, but the tool needs
none, so one showing up means something changed and is worth a look.
"""

import argparse
import re
import struct
import subprocess
import sys

ALLOWED_DLLS = {"kernel32.dll", "msvcrt.dll"}

# objdump's name for each machine's file format, and the optional header's magic.
FORMATS = {
    "x86": ("pei-i386", "010b"),     # PE32, Intel 80386
    "AMD64": ("pei-x86-64", "020b"),  # PE32+, x86-64
}
CONSOLE_SUBSYSTEM = "00000003"

VERSION_INFO_KEY = "VS_VERSION_INFO".encode("utf-16-le") + b"\0\0"
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def align4(offset):
    return (offset + 3) & ~3


def read_utf16z(data, offset):
    """A NUL-terminated UTF-16 string and the offset just past its NUL."""
    end = offset
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def read_version_block(data, offset):
    """One block of a version resource: every block starts with its length,
    its value's length, its value's type (1 for text), a key, then the value
    and the blocks it holds, each on a 32-bit boundary."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key, position = read_utf16z(data, offset + 6)
    position = align4(position)
    if value_type == 1:
        value = read_utf16z(data, position)[0] if value_length else ""
        position += 2 * value_length
    else:
        value = data[position:position + value_length]
        position += value_length
    children = []
    position = align4(position)
    while position < end:
        child = read_version_block(data, position)
        children.append(child)
        position = align4(position + child["length"])
    return {"key": key, "value": value, "children": children, "length": length}


def version_resource(path):
    """The fixed version numbers and the strings of the program's version
    resource, or None when it has none."""
    data = open(path, "rb").read()
    found = data.find(VERSION_INFO_KEY)
    if found < 6:
        return None
    root = read_version_block(data, found - 6)
    fixed = root["value"]
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        return None
    numbers = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for block in root["children"]:
        if block["key"] == "StringFileInfo":
            for table in block["children"]:
                for entry in table["children"]:
                    strings[entry["key"]] = entry["value"]
    return {"FILEVERSION": numbers(file_ms, file_ls),
            "PRODUCTVERSION": numbers(product_ms, product_ls), **strings}


def version_faults(path, version, description):
    resource = version_resource(path)
    if resource is None:
        return ["no version resource"]
    expected = {"FILEVERSION": version + ".0", "PRODUCTVERSION": version + ".0",
                "FileVersion": version, "ProductVersion": version,
                "ProductName": "shutdown_timer", "FileDescription": description}
    print("version resource: " + ", ".join("%s=%s" % item for item in sorted(resource.items())))
    return ["version resource: %s is %r, expected %r" % (name, resource.get(name), value)
            for name, value in expected.items() if resource.get(name) != value]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--machine", required=True, choices=sorted(FORMATS))
    parser.add_argument("--version", help="the version the resource must give, as 1.2.3")
    parser.add_argument("--description", help="the description the resource must give")
    parser.add_argument("program")
    args = parser.parse_args()

    dump = subprocess.run([args.objdump, "-p", args.program], check=True,
                          capture_output=True, text=True).stdout
    file_format, magic = FORMATS[args.machine]
    faults = []

    found = re.search(r"file format (\S+)", dump)
    found_format = found.group(1) if found else None
    if found_format != file_format:
        faults.append("file format %s, expected %s" % (found_format, file_format))
    found = re.search(r"^Magic\s+(\w+)", dump, re.M)
    if not found or found.group(1) != magic:
        faults.append("optional header magic %s, expected %s" % (found and found.group(1), magic))
    found = re.search(r"^Subsystem\s+(\w+)", dump, re.M)
    if not found or found.group(1) != CONSOLE_SUBSYSTEM:
        faults.append("subsystem %s, expected %s (console)"
                      % (found and found.group(1), CONSOLE_SUBSYSTEM))

    dlls = re.findall(r"DLL Name: (\S+)", dump)
    if not dlls:
        faults.append("no imported DLL found: objdump's output changed?")
    for dll in sorted(set(dlls)):
        if dll.lower() not in ALLOWED_DLLS:
            faults.append("needs %s, which not every Windows has" % dll)

    if args.version:
        faults += version_faults(args.program, args.version, args.description)

    print("%s: %s, imports %s" % (args.program, found_format, ", ".join(sorted(set(dlls)))))
    for fault in faults:
        print("FAULT: " + fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
