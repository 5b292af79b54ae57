#!/usr/bin/env bash
# The Wine set-up of the win32 tests: a 32-bit prefix inside the build folder
# and its server, started before the tests and ended after them.
# Usage: scripts/wine.sh start|stop|run COMMAND...
#   start  creates the prefix on first use (wineboot) and starts wineserver
#          persistent, its input and output on /dev/null: started by a test
#          instead, the server and its helpers would inherit that test's output
#          pipe, and ctest would wait for them (10 s, or the 300 s timeout)
#   stop   ends the server (wineserver -k) and waits for it
#   run    runs COMMAND with the prefix's environment
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/win32/wineprefix}"
export WINEARCH=win32
export WINEDEBUG=-all
# No desktop integration and no Mono or Gecko installers: nothing to ask.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
export DISPLAY=

command -v wine >/dev/null || {
  echo "wine.sh: wine is not installed; run scripts/bootstrap.sh --win32" >&2; exit 1; }

case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # One already running for the prefix may not stay (applet-host starts it
    # for half a minute): it is replaced by one that does.
    if ! wineserver -p </dev/null >/dev/null 2>&1; then
      wineserver -k </dev/null >/dev/null 2>&1 || true
      wineserver -w </dev/null >/dev/null 2>&1 || true
      wineserver -p </dev/null >/dev/null 2>&1
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine.sh: creating the prefix $WINEPREFIX" >&2
    fi
    wine wineboot -i </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
    ;;
  run)
    shift
    exec "$@"
    ;;
  *)
    echo "usage: scripts/wine.sh start|stop|run COMMAND..." >&2
    exit 2
    ;;
esac
