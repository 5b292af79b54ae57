#!/usr/bin/env bash
# Runs a command (a benchmark) on cores of its own: while it runs, every other
# process of the machine is held on the first cores, and the command gets the
# rest; afterwards every process may use every core again. For the thread
# scaling figures on a machine that other work shares: eight threads that take
# turns measure nothing but the other work when they share cores with it.
#
# Usage: scripts/bench-isolated.sh [--others N] COMMAND...
#   --others N   cores left to the other processes (default: 6)
# Needs root (it changes other users' processes) and taskset (util-linux).
#   e.g. scripts/bench-isolated.sh scripts/bench.sh scaling
set -euo pipefail

others=6
if [ "${1:-}" = --others ]; then
  others="$2"
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: bench-isolated.sh [--others N] COMMAND..." >&2; exit 2; }
command -v taskset >/dev/null || { echo "bench-isolated.sh: taskset is not installed (util-linux)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "bench-isolated.sh: needs root, to move other processes off the benchmark's cores" >&2; exit 1; }
cores=$(nproc --all)
[ "$others" -ge 1 ] && [ "$others" -lt "$cores" ] || { echo "bench-isolated.sh: --others must be 1 to $((cores - 1))" >&2; exit 2; }

everyone() { ps -eo pid= | while read -r pid; do [ "$pid" != "$$" ] && echo "$pid"; done; }
restore() { for pid in $(everyone); do taskset -a -cp "0-$((cores - 1))" "$pid" >/dev/null 2>&1 || true; done; }
trap restore EXIT
for pid in $(everyone); do taskset -a -cp "0-$((others - 1))" "$pid" >/dev/null 2>&1 || true; done
echo "bench-isolated: other processes on cores 0-$((others - 1)), the benchmark on $others-$((cores - 1))" >&2
taskset -c "$others-$((cores - 1))" "$@"
