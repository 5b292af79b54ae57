#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer; the fuzz preset) and runs each for a bounded time, side by side,
# starting from its seed corpus in fuzz/corpus/<target>/.
#
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
#        scripts/fuzz.sh --coverage [folder ...]
# Targets: process_message, xml, gate, text. What a run finds is kept in
# build/fuzz/work/: the grown corpus, and a crash-*, leak-* or timeout-* file
# for each failure. Keep a failing input as a regression case by copying it to
# fuzz/corpus/<target>/regression-<what>; the test suite replays those.
#
# --coverage replays the message fuzzer's inputs (by default its seed corpus
# and what runs have grown in build/fuzz/work/process_message) in a build
# with clang's source-based coverage (build/fuzz-coverage/), and reports the
# lines and branches of the handlers and the entry points that they reach.
# To keep the inputs of a run that add coverage, merge them into the seeds:
#   build/fuzz/fuzz/fuzz_process_message -merge=1 fuzz/corpus/process_message \
#     build/fuzz/work/process_message
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--coverage" ]; then
  shift
  folders=("$@")
  if [ ${#folders[@]} -eq 0 ]; then
    folders=(fuzz/corpus/process_message)
    [ -d build/fuzz/work/process_message ] && folders+=(build/fuzz/work/process_message)
  fi
  for tool in clang++ llvm-profdata-14 llvm-cov-14; do
    command -v "$tool" >/dev/null ||
      { echo "fuzz: $tool not found; install clang and llvm-14 (apt-get install clang llvm-14)" >&2; exit 1; }
  done
  out=build/fuzz-coverage
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" -DVANTLE_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$out" --target replay_process_message
  rm -f "$out"/replay.profraw
  LLVM_PROFILE_FILE="$out/replay.profraw" "$out/tests/replay_process_message" "${folders[@]}"
  llvm-profdata-14 merge -sparse "$out/replay.profraw" -o "$out/replay.profdata"
  llvm-cov-14 report "$out/tests/replay_process_message" -instr-profile="$out/replay.profdata" \
    src/panel/*.cpp src/runtime/entry_points.cpp
  # The handlers alone: the TOTAL row of src/panel/*, its line and branch
  # columns (regions, functions, lines, branches: each count, missed, cover).
  llvm-cov-14 report "$out/tests/replay_process_message" -instr-profile="$out/replay.profdata" \
    src/panel/*.cpp | awk '$1 == "TOTAL" { print "fuzz: handlers (src/panel): lines " $10 ", branches " $13 }'

  echo "fuzz: line by line: llvm-cov-14 show $out/tests/replay_process_message" \
    "-instr-profile=$out/replay.profdata src/panel/<file>.cpp"
  exit 0
fi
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
  options=()
  [ -f "fuzz/$t.dict" ] && options=(-dict="fuzz/$t.dict")
  # A message journey needs no more than a few KiB, and longer inputs only
  # repeat messages; an input that takes much longer than the others (a fresh
  # processor fills its whole string table) is mutated less often.
  [ "$t" = process_message ] && options+=(-max_len=4096 -entropic_scale_per_exec_time=1)
  # The first folder receives new inputs; the seeds stay as they are.
  "build/fuzz/fuzz/fuzz_$t" "$work/$t" "fuzz/corpus/$t" "${options[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$t-" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log")
    echo "fuzz: $t: ${runs:-?} executions in ${seconds}s (${rate:-?} a second, one worker), no failure"
  else
    failed=1
    echo "fuzz: $t FAILED; the end of its log ($work/$t.log):" >&2
    tail -n 60 "$work/$t.log" >&2
  fi
done
exit "$failed"
