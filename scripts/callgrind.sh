#!/usr/bin/env bash
# Counts the instructions of one message of each flow, for the library and for
# its floor, with valgrind's callgrind. Instruction counts do not depend on the
# machine's load, so the figures are the same from run to run.
#
# Usage: scripts/callgrind.sh [FLOW...]     (default: every flow)
#   BENCH=path/to/vantle_bench   the binary (default: build/bench/bench/vantle_bench,
#                                 built with the bench preset when missing)
#   KEEP=dir                      keep the callgrind.out files there, for
#                                 callgrind_annotate
set -euo pipefail
cd "$(dirname "$0")/.."

bench="${BENCH:-build/bench/bench/vantle_bench}"
if [ -z "${BENCH:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench >/dev/null
fi
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 1; }

flows=("$@")
[ ${#flows[@]} -eq 0 ] && flows=(1_unknown 2_quota 3_download 4_init_first 4_init_later 5_features 6_relay 7_search 8_cloud)
out="${KEEP:-$(mktemp -d)}"
mkdir -p "$out"
[ -z "${KEEP:-}" ] && trap 'rm -rf "$out"' EXIT

# Messages per measurement: enough that one-off costs vanish in the average.
count_for() {
  case "$1" in
    4_init_first) echo 5 ;;
    4_init_later | 6_relay) echo 20 ;;
    *) echo 200 ;;
  esac
}

# Instructions collected inside measuredRegion(), from the file's totals line.
instructions() {
  local flow="$1" impl="$2" count="$3" file="$out/callgrind.$1.$2.out"
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect=measuredRegion \
    --callgrind-out-file="$file" "$bench" --instructions="$flow" --impl="$impl" \
    --count="$count" >/dev/null 2>"$out/valgrind.$flow.$impl.log" || {
    echo "callgrind.sh: $flow/$impl failed, see $out/valgrind.$flow.$impl.log" >&2
    return 1
  }
  awk '/^(totals|summary):/ { print $2; exit }' "$file"
}

echo "instructions per message ($(nproc) cores; callgrind, $(valgrind --version))"
printf '%-14s %14s %14s %8s\n' flow library floor ratio
for flow in "${flows[@]}"; do
  count=$(count_for "$flow")
  lib=$(instructions "$flow" library "$count")
  floor=$(instructions "$flow" floor "$count")
  awk -v f="$flow" -v l="$lib" -v fl="$floor" -v n="$count" \
    'BEGIN { printf "%-14s %14.0f %14.0f %8.2f\n", f, l / n, fl / n, l / fl }'
done
[ -n "${KEEP:-}" ] && echo "callgrind files in $out (callgrind_annotate $out/callgrind.FLOW.library.out)"
exit 0
