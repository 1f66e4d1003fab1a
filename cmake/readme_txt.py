#!/usr/bin/env python3
"""Makes the Windows zip's README.txt from README.md: the text before the
first section (what the tool does) and the user's sections named in
SECTIONS, as plain text that Notepad shows as it is: paragraphs wrapped at
78 columns, tables as aligned columns, code indented, CR LF line ends, UTF-8
with a byte-order mark (the display's labels are Japanese).

Usage: readme_txt.py --version 1.2.3 README.md README.txt

A section named here but missing from README.md stops the build: a heading
renamed there must be renamed here too. Pictures and HTML comments are left
out: Notepad shows neither.
"""

import argparse
import re
import sys
import textwrap

SECTIONS = ["Starting it", "timer.txt", "The display", "Cancelling",
            "What powering off needs", "Exit status", "Licence"]
# Files the README links to, by their names in the zip.
ZIP_NAMES = {"LICENSE": "LICENSE.txt"}
WIDTH = 78


def split_sections(markdown):
    """The text before the first "## " heading, and {heading: its lines}."""
    intro, sections, current = [], {}, None
    for line in markdown.splitlines():
        heading = re.match(r"## (.+)", line)
        if heading:
            current = heading.group(1).strip()
            sections[current] = []
        elif current is None:
            if not line.startswith("# "):
                intro.append(line)
        else:
            sections[current].append(line)
    return intro, sections


def text_lines(lines):
    """The lines that read as text: no picture, no HTML comment."""
    return [line for line in lines
            if not re.fullmatch(r"\s*(!\[[^\]]*\]\([^)]*\)|<!--.*-->)\s*", line)]


def plain(text):
    """Markdown inline markup as plain text: code spans lose their backticks
    (quoted when they hold a space or are a plain word, like "reset"),
    emphasis its stars; a link keeps its label, a web address in brackets,
    a section of README.txt quoted, a file of the sources named."""
    def code(match):
        span = match.group(1)
        if " " in span or re.fullmatch(r"[a-z]+", span):
            # Kept on one line: wrap() splits at spaces, not at no-break spaces.
            return '"%s"' % span.replace(" ", "\u00a0")
        return span

    def link(match):
        label, target = match.group(1), match.group(2)
        if target.startswith(("http://", "https://")):
            return "%s (%s)" % (label, target)
        if target.startswith("#"):
            if any(anchor(name) == target[1:] for name in SECTIONS):
                return '"%s"' % label
            return '"%s" in README.md, with the sources' % label
        if target in ZIP_NAMES:
            return ZIP_NAMES[target]
        return "%s (in %s, with the sources)" % (label, target.split("#")[0])

    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", link, text)
    text = re.sub(r"`([^`]+)`", code, text)
    return re.sub(r"\*\*([^*]+)\*\*|\*([^*]+)\*", lambda m: m.group(1) or m.group(2), text)


def anchor(heading):
    """The anchor a Markdown renderer gives a heading: lower case, spaces as
    hyphens, punctuation dropped."""
    return re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-")


def wrap(text, **indents):
    lines = textwrap.wrap(plain(text), WIDTH, break_long_words=False,
                          break_on_hyphens=False, **indents)
    return [line.replace("\u00a0", " ") for line in lines]


def render_table(rows):
    cells = [[plain(cell.strip()).replace("\u00a0", " ")
              for cell in row.strip().strip("|").split("|")]
             for row in rows if not re.fullmatch(r"[|:\- ]+", row.strip())]
    widths = [max(len(row[i]) for row in cells) for i in range(len(cells[0]))]
    out = []
    for number, row in enumerate(cells):
        out.append("  " + "   ".join(cell.ljust(width)
                                     for cell, width in zip(row, widths)).rstrip())
        if number == 0:
            out.append("  " + "   ".join("-" * width for width in widths))
    return out


LIST_ITEM = re.compile(r"( *)([-*]|\d+\.) +(.*)")


def render_list(lines):
    """A bulleted or numbered list, each item wrapped under its marker. An
    indented item nests under the one before it; an indented paragraph after
    an empty line continues the item whose text it lines up with."""
    pieces = []  # [first-line indent, later-line indent, words, empty line before]
    levels = []  # (the marker's indent in README.md, its text's column here)
    gap = False
    for line in lines:
        if not line.strip():
            gap = True
            continue
        item = LIST_ITEM.fullmatch(line)
        indent = len(line) - len(line.lstrip())
        if item:
            while levels and levels[-1][0] >= indent:
                levels.pop()
            column = levels[-1][1] if levels else 0
            marker = item.group(2)
            levels.append((indent, column + len(marker) + 1))
            pieces.append([" " * column + marker + " ", " " * levels[-1][1],
                           [item.group(3)], gap])
        elif gap:
            while len(levels) > 1 and levels[-1][0] >= indent:
                levels.pop()
            column = " " * levels[-1][1]
            pieces.append([column, column, [line.strip()], True])
        else:
            pieces[-1][2].append(line.strip())
        gap = False
    out = []
    for initial, subsequent, words, empty_before in pieces:
        out += [""] if empty_before else []
        out += wrap(" ".join(words), initial_indent=initial, subsequent_indent=subsequent)
    return out


def render_block(block):
    """Lines between empty lines: a subheading, a table, a list or a paragraph."""
    subheading = re.match(r"#{3,} +(.+)", block[0])
    if subheading:
        title = plain(subheading.group(1)).replace("\u00a0", " ")
        return [title, "~" * len(title), ""] + (render_block(block[1:]) if block[1:] else [])
    if block[0].startswith("|"):
        return render_table(block) + [""]
    return wrap(" ".join(line.strip() for line in block)) + [""]


def list_end(lines, index):
    """Where the list that starts at lines[index] ends: at an empty line
    followed by a line that is neither indented nor another item."""
    while index < len(lines):
        if not lines[index].strip():
            following = next((line for line in lines[index:] if line.strip()), "")
            if not (following.startswith(" ") or LIST_ITEM.fullmatch(following)):
                return index
        elif lines[index].startswith("```"):
            return index
        index += 1
    return index


def render_blocks(lines):
    """Markdown blocks as text: code fences become indented lines, kept as
    they are; everything else is rendered a block at a time."""
    out, index = [], 0
    while index < len(lines):
        if not lines[index].strip():
            index += 1
        elif lines[index].startswith("```"):
            end = lines.index("```", index + 1)
            out += ["    " + code for code in lines[index + 1:end]] + [""]
            index = end + 1
        elif LIST_ITEM.fullmatch(lines[index]):
            end = list_end(lines, index)
            out += render_list(lines[index:end]) + [""]
            index = end
        else:
            block = []
            while (index < len(lines) and lines[index].strip()
                   and not lines[index].startswith("```")):
                block.append(lines[index])
                index += 1
            out += render_block(block)
    return out


def readme_txt(markdown, version):
    intro, sections = split_sections(markdown)
    missing = [name for name in SECTIONS if name not in sections]
    if missing:
        sys.exit("README.md has no section %s: rename it in %s as well"
                 % (", ".join('"## %s"' % name for name in missing), __file__))
    title = "shutdown_timer %s" % version
    out = [title, "=" * len(title), ""] + render_blocks(text_lines(intro))
    for name in SECTIONS:
        out += [name, "-" * len(name), ""]
        out += render_blocks(text_lines(sections[name]))
    while out and not out[-1]:
        out.pop()
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("markdown")
    parser.add_argument("text")
    args = parser.parse_args()
    with open(args.markdown, encoding="utf-8") as source:
        text = readme_txt(source.read(), args.version)
    with open(args.text, "w", encoding="utf-8-sig", newline="\r\n") as target:
        target.write(text)


if __name__ == "__main__":
    main()
