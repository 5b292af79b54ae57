#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer; the fuzz preset) and runs each for a bounded time, side by side,
# starting from its seed corpus in fuzz/corpus/<target>/.
#
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
# Targets: process_message, xml, gate, text. What a run finds is kept in
# build/fuzz/work/: the grown corpus, and a crash-*, leak-* or timeout-* file
# for each failure. Keep a failing input as a regression case by copying it to
# fuzz/corpus/<target>/regression-<what>; the test suite replays those.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(process_message xml gate text)

scripts/bootstrap.sh --fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

work=build/fuzz/work
mkdir -p "$work"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # The first folder receives new inputs; the seeds stay as they are.
  "build/fuzz/fuzz/fuzz_$t" "$work/$t" "fuzz/corpus/$t" "${dict[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$t-" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    echo "fuzz: $t: ${runs:-?} executions in ${seconds}s, no failure"
  else
    failed=1
    echo "fuzz: $t FAILED; the end of its log ($work/$t.log):" >&2
    tail -n 60 "$work/$t.log" >&2
  fi
done
exit "$failed"
