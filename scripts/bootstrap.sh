#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: scripts/bootstrap.sh [--i386] [--fuzz] [--browser] [--valgrind] [--package]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libpugixml-dev libexpat1-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev libyaml-cpp-dev nlohmann-json3-dev
          libedit-dev libcpp-httplib-dev g++-multilib binutils file python3-jsonschema
          python3-yaml)
i386=0
for arg in "$@"; do
  case "$arg" in
    --i386) i386=1 ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # The browser tests: the diagram and the console page in headless Chromium,
    # the console driven through ChromeDriver by Debian's Selenium.
    --browser) packages+=(chromium chromium-driver python3-selenium) ;;
    --valgrind) packages+=(valgrind) ;;
    --package) packages+=(dpkg-dev lintian) ;;
    *) echo "bootstrap: unknown option $arg" >&2; exit 2 ;;
  esac
done
if [ "$i386" = 1 ]; then
  packages+=(libpugixml-dev:i386 libexpat1-dev:i386 libgtest-dev:i386 libgmock-dev:i386
            libyaml-cpp0.7:i386 libedit-dev:i386 libcpp-httplib-dev:i386)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "bootstrap: installing ${missing[*]}" >&2
if [ "$i386" = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
