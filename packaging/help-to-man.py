#!/usr/bin/env python3
"""Writes applet-host's manual page from its --help and the --help of each
subcommand, so that the page never says other than the tool.

Usage: help-to-man.py APPLET_HOST VERSION OUTPUT.1

The date is SOURCE_DATE_EPOCH's when it is set (a package's build), so that
the same commit makes the same page.
"""
import re
import subprocess
import sys
import time

CONTINUATION = re.compile(r"^ {20,}(\S.*)$")


def helpOf(tool, *words):
    done = subprocess.run([tool, *words, "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def roff(text):
    """Text for troff: backslashes and hyphens escaped, no line starting a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def parse(text):
    """A CLI11 help: the description, the usage, and its sections of items."""
    lines = text.splitlines()
    description, usage, sections, trailer = [], "", [], []
    current = None
    for line in lines:
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):]
            continue
        if not usage:
            description.append(line)
            continue
        if re.match(r"^[A-Z][A-Za-z ]*:$", line):
            current = (line[:-1], [])
            sections.append(current)
            continue
        if not line.strip():
            current = None
            continue
        if current is None:
            trailer.append(line)
            continue
        more = CONTINUATION.match(line)
        if more and current[1]:
            term, said = current[1][-1]
            current[1][-1] = (term, (said + " " + more.group(1)).strip())
            continue
        # CLI11 starts the text at column 30; a longer term has it on the next line.
        if len(line) > 30 and line[29] == " " and line[30] != " ":
            current[1].append((line[2:30].strip(), line[30:].strip()))
        elif line.startswith("  "):
            current[1].append((line.strip(), ""))
    return " ".join(description).strip(), usage, sections, trailer


def items(out, entries):
    for term, said in entries:
        # The default library is where this build put it: the page says the rule.
        if term.startswith("--library TEXT="):
            term = "--library TEXT"
            said += " (default: the one beside the tool, or installed, the one in the library " \
                    "folder of its prefix)"

        out.append(".TP")
        out.append(".B " + roff(term))
        out.append(roff(said))


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tool, version, output = sys.argv[1:]
    stamp = time.gmtime(int(__import__("os").environ.get("SOURCE_DATE_EPOCH", time.time())))
    date = time.strftime("%Y-%m-%d", stamp)

    description, usage, sections, trailer = parse(helpOf(tool))
    common = set()
    out = [
        '.TH APPLET\\-HOST 1 "%s" "applet\\-host %s" "User Commands"' % (date, version),
        ".SH NAME",
        "applet\\-host \\- run the VantlePanel_BL applet with simulated peers",
        ".SH SYNOPSIS",
        ".B applet\\-host",
        roff(usage.split(" ", 1)[1] if " " in usage else ""),
        ".SH DESCRIPTION",
        roff(description),
    ]
    subcommands = []
    for title, entries in sections:
        if title == "Subcommands":
            subcommands = entries
            continue
        out.append(".SH " + roff(title.upper()))
        out.append("Before or after the subcommand." if title == "Options" else "")
        items(out, entries)
        common.update(entries)

    out.append(".SH SUBCOMMANDS")
    for name, _ in subcommands:
        sub_description, sub_usage, sub_sections, _ = parse(helpOf(tool, name))
        out.append(".SS " + roff(name))
        out.append(".B " + roff(sub_usage))
        out.append(".PP")
        out.append(roff(sub_description))
        for title, entries in sub_sections:
            own = [entry for entry in entries if entry not in common]
            if not own:
                continue
            out.append(".PP")
            out.append(roff(title + ("" if title == "Positionals" else " of its own") + ":"))
            items(out, own)

    out.append(".SH EXIT STATUS")
    out.append(roff(" ".join(line for line in trailer if "--help" not in line)))
    out.append(".SH SEE ALSO")
    out.append("The README of the source tree, and the \\-\\-help of each subcommand.")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(line for line in out if line != "") + "\n")


if __name__ == "__main__":
    main()
