#!/usr/bin/env python3
"""Normalises applet-host JSON traces so that two runs or two builds compare.

Reads JSON lines (``applet-host --format json ...``) or one JSON array (the
console's trace.json) from the files given, or standard input, and writes
JSON lines with:

  * the timing fields gone: ``t_us`` (when an event happened) and
    ``duration_us`` (how long a delivery took);
  * every GUID as ``<guid>``;
  * the state folder and the folders of the library and of the tool's data
    as ``<state>``, ``<library-dir>`` and ``<data-dir>`` (in every text: a
    payload names the configuration file in the data folder); a temporary
    state folder that a line names without its session as ``<state>``.

Keys are written sorted, so that the output compares with diff:

    scripts/trace-normalise.py old.jsonl > a; scripts/trace-normalise.py new.jsonl > b
    diff a b

Options: --keep-timing (leave t_us and duration_us), --keep-paths.
"""
import argparse
import json
import os
import re
import signal
import sys

TIMING = ("t_us", "duration_us")
GUID = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
TEMPORARY_STATE = re.compile(r"/tmp/applet-host-[A-Za-z0-9]{6}")


class Normaliser:
    def __init__(self, keep_timing, keep_paths):
        self.keep_timing = keep_timing
        self.keep_paths = keep_paths
        self.folders = []  # (prefix, replacement), longest first

    def learn(self, event):
        """A session line names the folders that the texts after it hold."""
        if event.get("type") != "session" or self.keep_paths:
            return
        found = []
        if event.get("state_dir"):
            found.append((event["state_dir"], "<state>"))
        if event.get("library"):
            folder = os.path.dirname(event["library"])
            found.append((os.path.join(folder, "applet-host-data"), "<data-dir>"))
            found.append((folder, "<library-dir>"))
        known = dict(self.folders)
        known.update(found)
        self.folders = sorted(known.items(), key=lambda f: -len(f[0]))

    def text(self, value):
        value = GUID.sub("<guid>", value)
        if not self.keep_paths:
            for prefix, replacement in self.folders:
                if prefix:
                    value = value.replace(prefix, replacement)
            value = TEMPORARY_STATE.sub("<state>", value)
        return value

    def value(self, value):
        if isinstance(value, str):
            return self.text(value)
        if isinstance(value, list):
            return [self.value(v) for v in value]
        if isinstance(value, dict):
            return {k: self.value(v) for k, v in value.items()
                    if self.keep_timing or k not in TIMING}
        return value

    def event(self, event):
        if isinstance(event, dict):
            self.learn(event)
        return self.value(event)


def events(stream):
    text = stream.read()
    if text.lstrip().startswith("["):
        yield from json.loads(text)
        return
    for number, line in enumerate(text.splitlines(), 1):
        if line.strip():
            try:
                yield json.loads(line)
            except json.JSONDecodeError as e:
                raise SystemExit(f"{stream.name}:{number}: not a JSON line of a trace ({e.msg})")


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # | head ends it quietly
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", help="traces (default: standard input)")
    parser.add_argument("--keep-timing", action="store_true", help="keep t_us and duration_us")
    parser.add_argument("--keep-paths", action="store_true", help="keep folders as they are")
    args = parser.parse_args()
    normaliser = Normaliser(args.keep_timing, args.keep_paths)
    out = sys.stdout
    for name in args.files or ["-"]:
        stream = sys.stdin if name == "-" else open(name, encoding="utf-8", errors="replace")
        with stream:
            for event in events(stream):
                out.write(json.dumps(normaliser.event(event), sort_keys=True,
                                     ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
