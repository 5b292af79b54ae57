#!/usr/bin/env bash
# The main job: builds the applet and runs it inside applet-host on its
# built-in demo session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build build/release --target applet-host VantlePanel_BL
exec build/release/applet-host demo "$@"
