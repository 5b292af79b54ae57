#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: scripts/bootstrap.sh [--i386] [--win32] [--fuzz] [--browser] [--valgrind] [--package]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libpugixml-dev libexpat1-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev libyaml-cpp-dev nlohmann-json3-dev
          libedit-dev libcpp-httplib-dev g++-multilib binutils file python3-jsonschema
          python3-yaml)
i386=0
win32=0
for arg in "$@"; do
  case "$arg" in
    --i386) i386=1 ;;
    # The Windows DLL: mingw-w64 (posix threads) cross-builds it, Wine runs its tests;
    # dpkg-dev brings apt-get source the unpacking of pugixml's and expat's sources.
    --win32) win32=1; packages+=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev) ;;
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

if [ "$win32" = 1 ]; then
  # apt-get source needs a deb-src entry; the suites are those the binary packages come from.
  src=/etc/apt/sources.list.d/vantle-src.sources
  if [ ! -e "$src" ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    echo "bootstrap: adding $src (deb-src for apt-get source)" >&2
    printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
      'Suites: bookworm bookworm-updates' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' '' \
      'Types: deb-src' 'URIs: http://deb.debian.org/debian-security' \
      'Suites: bookworm-security' 'Components: main' \
      'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
      "${sudo[@]}" tee "$src" >/dev/null
    srcs_added=1
  fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  # A fresh deb-src entry still needs its lists before apt-get source can use it.
  if [ "${srcs_added:-0}" = 1 ]; then
    if [ "$(id -u)" -eq 0 ]; then apt-get update -qq; else sudo apt-get update -qq; fi
  fi
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "bootstrap: installing ${missing[*]}" >&2
if [ "$((i386 + win32))" -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
