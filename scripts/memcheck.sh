#!/usr/bin/env bash
# Runs applet-host's demo session (start-up, downloads, dialogs, pages,
# sign-out) under valgrind memcheck and fails on any memory error or leak
# (definite, indirect or possible). Usage: scripts/memcheck.sh [preset], the
# debug preset by default; the sanitizer presets cannot run under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
case "$preset" in
  debug | release) ;;
  *) echo "memcheck: use the debug or release preset, not $preset" >&2; exit 2 ;;
esac
scripts/bootstrap.sh --valgrind
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target applet-host VantlePanel_BL
log="build/$preset/memcheck.log"
if ! valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes --error-exitcode=99 \
    --log-file="$log" "build/$preset/applet-host" demo >/dev/null; then
  cat "$log" >&2
  echo "memcheck: errors or leaks in the demo session (log: $log)" >&2
  exit 1
fi
echo "memcheck: $(grep -h 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //')"
echo "memcheck: $(grep -h -e 'in use at exit' "$log" | sed 's/^==[0-9]*== *//')"
