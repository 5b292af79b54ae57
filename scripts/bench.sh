#!/usr/bin/env bash
# Builds the bench preset and runs the benchmark suite.
#
#   scripts/bench.sh            every flow against its floor, the thread scaling, then the
#                               resident size over 1,000,000 messages in a fresh process
#   scripts/bench.sh flows      the flows and their floors only
#   scripts/bench.sh scaling    the throughput from 1, 2, 4 and 8 threads, and the turn-taking
#                               messages from 1 thread and 8 in alternating batches, only
#   scripts/bench.sh memory     the resident size only
#   scripts/bench.sh nesting    the time per MiB of nested same-named elements, 1 to 16 Mi units
# Further arguments go to the benchmark binary (e.g. --benchmark_min_time=2).
# REPETITIONS (default 5) sets how often each case runs; the summary takes the
# median. BENCH=path/to/vantle_bench uses another build.
set -euo pipefail
cd "$(dirname "$0")/.."

what=all
if [ $# -gt 0 ] && [[ "$1" != --* ]]; then
  what="$1"
  shift
fi
bench="${BENCH:-build/bench/bench/vantle_bench}"
if [ -z "${BENCH:-}" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench
fi
repeat=(--benchmark_repetitions="${REPETITIONS:-5}" --benchmark_report_aggregates_only=true)

echo "machine: $(nproc) cores (nproc), $(uname -sr)"
case "$what" in
  all)
    "$bench" --benchmark_filter='^(Flow|Scaling|Contention|Nesting)/' "${repeat[@]}" "$@"
    "$bench" --benchmark_filter='^Memory/' "$@"
    ;;
  flows) "$bench" --benchmark_filter='^Flow/' "${repeat[@]}" "$@" ;;
  scaling) "$bench" --benchmark_filter='^(Scaling|Contention)/' "${repeat[@]}" "$@" ;;
  memory) "$bench" --benchmark_filter='^Memory/' "$@" ;;
  nesting) "$bench" --benchmark_filter='^Nesting/' "${repeat[@]}" "$@" ;;
  *) echo "bench.sh: unknown part '$what' (all, flows, scaling, memory, nesting)" >&2; exit 2 ;;
esac
