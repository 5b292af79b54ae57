#!/usr/bin/env bash
# applet-host's parts include only the parts beneath them: cli, then console
# and validate (side by side, neither using the other), then session, output,
# scenario. Prints every include that points up or sideways; exits 1 if any.
set -euo pipefail
cd "$(dirname "$0")/../tools/applet-host"
rank() {
  case "$1" in
    cli) echo 5 ;; console | validate) echo 4 ;; session) echo 3 ;; output) echo 2 ;;
    scenario) echo 1 ;; *) echo 0 ;;
  esac
}
bad=0
for file in */*.cpp */*.h; do
  part=${file%%/*}
  [ "$(rank "$part")" = 0 ] && continue
  while read -r target; do
    [ -z "$target" ] && continue
    to=${target%%/*}
    if [ "$to" != "$part" ] && [ "$(rank "$to")" -ge "$(rank "$part")" ]; then
      echo "check-tool-layers: $file includes $target, which is not beneath $part/" >&2
      bad=1
    fi
  done < <(grep -o '#include "\(cli\|console\|validate\|session\|output\|scenario\)/[^"]*"' "$file" |
           sed 's/#include "//; s/"$//')
done
[ "$bad" = 0 ] && echo "check-tool-layers: every include points downward"
exit "$bad"
