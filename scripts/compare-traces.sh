#!/usr/bin/env bash
# Compares the JSON traces of the demo and of every scenario between
# libraries: the wire must be the same byte for byte whichever the target
# (amd64, i386, the Windows DLL), but for timings, the GUIDs the panel makes,
# the folders (scripts/trace-normalise.py) and the path separator the
# platform joins with.
# Usage: scripts/compare-traces.sh HOST:LIBRARY HOST:LIBRARY...
#   e.g. build/debug/applet-host:build/debug/libVantlePanel_BL.so
#        build/i386/applet-host:build/win32/VantlePanel_BL.dll
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { echo "usage: scripts/compare-traces.sh HOST:LIBRARY HOST:LIBRARY..." >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# scripts/trace-normalise.py (timings, GUIDs), then the library named, the
# temporary state folder, the tool's data folder (each build has its own), and the one difference of the platforms: the
# separator of the dictionary folder that the panel joins.
normalise() {
  scripts/trace-normalise.py --keep-paths | python3 -c '
import json, re, sys
path = re.compile(r"(<path>[^<]*</path>)")
state = re.compile(r"/tmp/applet-host-[A-Za-z0-9]{6}")
data = re.compile(r"/[^<>\"]*/applet-host-data/")  # the data folder of each build of the tool
def clean(v):
    if isinstance(v, str):
        v = data.sub("<data-dir>/", state.sub("<state>", v))
        return path.sub(lambda m: m.group(1).replace(chr(92), "/"), v)
    if isinstance(v, list): return [clean(x) for x in v]
    if isinstance(v, dict):
        return {k: clean(x) for k, x in v.items() if k not in ("library", "state_dir")}
    return v
for line in sys.stdin:
    print(json.dumps(clean(json.loads(line)), sort_keys=True, ensure_ascii=False))
'
}

i=0
for pair in "$@"; do
  host=${pair%%:*} library=${pair#*:}
  "$host" --format json --library "$library" demo | normalise > "$work/demo.$i"
  "$host" --format json --library "$library" run scenarios/*.yaml | normalise > "$work/run.$i"
  i=$((i + 1))
done
pairs=("$@")
status=0
for trace in demo run; do
  same=1
  for ((k = 1; k < i; k++)); do
    if ! diff -q "$work/$trace.0" "$work/$trace.$k" >/dev/null; then
      echo "compare-traces: the $trace traces of ${pairs[0]} and ${pairs[k]} differ:" >&2
      diff "$work/$trace.0" "$work/$trace.$k" | head -10 | cut -c1-300 >&2
      same=0
      status=1
    fi
  done
  [ "$same" = 1 ] && echo "compare-traces: $trace: $(wc -l < "$work/$trace.0") lines, the same for all $i"
done
exit $status
