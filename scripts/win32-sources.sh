#!/usr/bin/env bash
# Fetches and unpacks Debian's source packages of pugixml and expat, which the
# win32 build compiles itself (Debian ships no Windows binaries of them), with
# Debian's patches applied. They land in .cache/win32-sources/ (not in git),
# once; later calls only print the folders.
# Usage: scripts/win32-sources.sh [--print]
#   prints "pugixml=DIR" and "expat=DIR VERSION" lines for CMake.
# Needs the deb-src entry that `scripts/bootstrap.sh --win32` adds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cache="$root/.cache/win32-sources"
mkdir -p "$cache"
cd "$cache"

# The newest version of a source package that can be downloaded: the
# security suite may list one whose files are no longer served.
fetch() {
  local package="$1" version
  if [ -f "$package.version" ] && [ -d "$(cat "$package.dir")" ]; then return 0; fi
  mapfile -t versions < <(apt-cache showsrc "$package" 2>/dev/null |
    awk '/^Package: /{p=$2} /^Version: /{if (p=="'"$package"'") print $2}' | sort -rV | uniq)
  if [ ${#versions[@]} -eq 0 ]; then
    echo "win32-sources: apt knows no source package $package;" \
         "run scripts/bootstrap.sh --win32 (it adds the deb-src entry and updates the lists)" >&2
    exit 1
  fi
  for version in "${versions[@]}"; do
    echo "win32-sources: fetching $package $version" >&2
    local work="$cache/.fetch-$package"
    rm -rf "$work" && mkdir -p "$work"
    if (cd "$work" && apt-get source -qq "$package=$version" >/dev/null 2>"$work.log"); then
      local dir
      dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -1)
      [ -n "$dir" ] || { echo "win32-sources: $package unpacked into nothing" >&2; exit 1; }
      rm -rf "$cache/${dir##*/}" && mv "$dir" "$cache/"
      rm -rf "$work" "$work.log"
      echo "$cache/${dir##*/}" > "$package.dir"
      echo "$version" > "$package.version"
      return 0
    fi
    echo "win32-sources: $package $version cannot be downloaded" \
         "($(grep -m1 '^E:' "$work.log" || tail -1 "$work.log")); trying an older one" >&2
    rm -rf "$work"
  done
  echo "win32-sources: no version of $package could be downloaded" >&2
  exit 1
}

fetch pugixml
fetch expat
echo "pugixml=$(cat pugixml.dir) $(cat pugixml.version)"
echo "expat=$(cat expat.dir) $(cat expat.version)"
