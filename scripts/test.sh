#!/usr/bin/env bash
# Builds the library and runs every test (debug preset unless one is given).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"
scripts/bootstrap.sh
cmake --preset "$preset" -DVANTLE_WERROR=ON >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j "$(nproc)"
