#!/usr/bin/env bash
# Builds the library and runs every test: debug preset unless one is given
# (asan, tsan, i386, release).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
if [ "$preset" = i386 ]; then scripts/bootstrap.sh --i386; else scripts/bootstrap.sh; fi
cmake --preset "$preset" -DVANTLE_WERROR=ON >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
