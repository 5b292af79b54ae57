#!/usr/bin/env bash
# Builds every Debian package into build/packages/: the library and its
# development files for amd64 and for i386 (the host's 32-bit process), and
# applet-host for amd64. File names carry the version and the architecture,
# e.g. libvantlepanel-bl1_1.0-1_i386.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh --i386 --package
# One date for the changelog of every architecture's package (the packages
# of the library are Multi-Arch: same, so their shared files must be equal):
# the last commit's, so that a rebuild of the same commit makes the same ones.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
export SOURCE_DATE_EPOCH
out=build/packages
rm -rf "$out"
# Debian's build flags (-O2, hardening, reproducible paths) in place of the
# release build type's.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
for preset in package package-i386; do
  if [ "$preset" = package-i386 ]; then arch=i386; else arch=amd64; fi
  flags() { DEB_HOST_ARCH=$arch dpkg-buildflags --get "$1"; }
  echo "package: building $preset" >&2
  cmake --preset "$preset" >/dev/null \
    -DCMAKE_C_FLAGS_RELEASE="$(flags CPPFLAGS) $(flags CFLAGS) -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="$(flags CPPFLAGS) $(flags CXXFLAGS) -DNDEBUG" \
    -DCMAKE_SHARED_LINKER_FLAGS_RELEASE="$(flags LDFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE="$(flags LDFLAGS)"
  cmake --build --preset "$preset"
  echo "package: packing $preset" >&2
  cpack --preset "$preset" >/dev/null
done
echo "package: made in $out/:" >&2
for deb in "$out"/*.deb; do
  printf '  %-48s %s\n' "$(basename "$deb")" "$(dpkg-deb -f "$deb" Depends)" >&2
done
