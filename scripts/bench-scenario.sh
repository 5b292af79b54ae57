#!/usr/bin/env bash
# Times applet-host on long scenarios, to show that a run costs time in
# proportion to its steps: for each count (default 2000 4000 8000) a scenario
# of that many steps (a search each, an expectation every 100) is generated
# and run in the release build; prints the seconds and the time per 1,000
# steps. Not a test: nothing here is registered with ctest.
# Usage: scripts/bench-scenario.sh [STEPS...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build build/release --target applet-host VantlePanel_BL >/dev/null
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(2000 4000 8000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%8s %10s %16s\n' steps seconds "ms per 1000"
for n in "${counts[@]}"; do
  file="$work/long-$n.yaml"
  {
    echo "name: $n steps"
    echo "steps:"
    echo "  - send: Init"
    for ((i = 1; i < n; i++)); do
      echo "  - send: Search"
      echo "    payload: <xmldata><query>q$i</query></xmldata>"
      if ((i % 100 == 0)); then echo "    expect: {reply: {present: true}}"; fi
    done
    echo "    expect: {reply: {present: true}}"
  } >"$file"
  start=$(date +%s.%N)
  build/release/applet-host --no-color run --trace "$file" >/dev/null
  end=$(date +%s.%N)
  awk -v n="$n" -v s="$start" -v e="$end" \
    'BEGIN { t = e - s; printf "%8d %10.2f %16.1f\n", n, t, t * 1000000 / n }'
done
