#!/usr/bin/env bash
# Builds the library and runs every test: debug preset unless one is given
# (asan, tsan, i386, release, win32: the DLL, its tests under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
case "$preset" in
  i386) scripts/bootstrap.sh --i386 ;;
  win32) scripts/bootstrap.sh --win32 ;;
  *) scripts/bootstrap.sh ;;
esac
cmake --preset "$preset" -DVANTLE_WERROR=ON >/dev/null
cmake --build --preset "$preset"
if [ "$preset" = win32 ]; then
  # The Wine server runs for the whole suite, started apart from the tests so
  # that no test's output pipe stays open in it; ended however ctest ends.
  scripts/wine.sh start
  trap 'scripts/wine.sh stop' EXIT
fi
ctest --preset "$preset" -j "$(nproc)"
