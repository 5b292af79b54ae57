#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh made in build/packages/:
# names, control fields and contents (dpkg-deb), the exports of the packaged
# libraries, and lintian when it is installed (errors and warnings fail,
# apart from the tags that only concern uploads to Debian's archive).
#
# With --install (as root, or with sudo) it then installs the amd64 packages
# with dpkg -i (and the i386 library beside them, when the machine has
# Debian's i386 libraries), runs the installed applet-host (--version, the
# demo, every installed scenario), builds the host project of
# tests/install/host against the installed CMake package and pkg-config file
# and runs its hosts (one loads the library by its bare name, as host
# frameworks do; 32-bit ones against the i386 library), and removes the
# packages it installed.
set -euo pipefail
cd "$(dirname "$0")/.."
install=0
for arg in "$@"; do
  case "$arg" in
    --install) install=1 ;;
    *) echo "check-packages: unknown option $arg (use --install)" >&2; exit 2 ;;
  esac
done
fail() { echo "check-packages: $*" >&2; exit 1; }

cache=build/package/CMakeCache.txt
[ -f "$cache" ] || fail "no $cache: run scripts/package.sh first"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
revision=$(sed -n 's/^VANTLE_DEBIAN_REVISION:STRING=//p' "$cache")
major=${version%%.*}
out=build/packages
runtime=libvantlepanel-bl$major
dev=libvantlepanel-bl-dev
tool=vantlepanel-applet-host
deb() { echo "$out/${1}_$version-${revision}_$2.deb"; }

# Each package holds these paths (dpkg-deb --contents, links with their target).
expect_contents() {
  local file=$1; shift
  local contents
  contents=$(dpkg-deb --contents "$file" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
  for path in "$@"; do
    grep -qxF -- "$path" <<<"$contents" || fail "$(basename "$file") lacks $path; it holds:
$contents"
  done
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for arch in amd64 i386; do
  case $arch in amd64) triplet=x86_64-linux-gnu elf="ELF 64-bit LSB shared object, x86-64" ;;
                i386) triplet=i386-linux-gnu elf="ELF 32-bit LSB shared object, Intel 80386" ;; esac
  lib=./usr/lib/$triplet
  f=$(deb "$runtime" "$arch")
  [ -f "$f" ] || fail "$f is missing"
  expect_contents "$f" "$lib/libVantlePanel_BL.so -> libVantlePanel_BL.so.$major" \
    "$lib/libVantlePanel_BL.so.$major -> libVantlePanel_BL.so.$version" \
    "$lib/libVantlePanel_BL.so.$version" "./usr/share/doc/$runtime/copyright"
  [ "$(dpkg-deb -f "$f" Architecture)" = "$arch" ] || fail "$f is not for $arch"
  [ "$(dpkg-deb -f "$f" Multi-Arch)" = same ] || fail "$f is not Multi-Arch: same"
  for needed in libpugixml1v5 libexpat1; do
    dpkg-deb -f "$f" Depends | grep -qF "$needed" || fail "$f does not depend on $needed"
  done
  dpkg-deb --ctrl-tarfile "$f" | tar -xO ./shlibs | grep -qx "libVantlePanel_BL $major $runtime (>= $version-$revision)" ||
    fail "$f has no shlibs entry for libVantlePanel_BL $major"
  dpkg-deb -x "$f" "$work/$arch"
  so="$work/$arch/usr/lib/$triplet/libVantlePanel_BL.so.$version"
  file -b "$so" | grep -q "^$elf" || fail "$f holds $(file -b "$so")"
  exports=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "finalize initialize processMessage " ] || fail "$f's library exports: $exports"

  f=$(deb "$dev" "$arch")
  [ -f "$f" ] || fail "$f is missing"
  expect_contents "$f" ./usr/include/VantlePanel_BL.h \
    "$lib/cmake/VantlePanel_BL/VantlePanel_BLConfig.cmake" \
    "$lib/cmake/VantlePanel_BL/VantlePanel_BLConfigVersion.cmake" \
    "$lib/pkgconfig/VantlePanel_BL.pc"
  dpkg-deb -f "$f" Depends | grep -qF "$runtime (= $version-$revision)" ||
    fail "$f does not depend on $runtime $version-$revision"
  [ "$(dpkg-deb -f "$f" Multi-Arch)" = same ] || fail "$f is not Multi-Arch: same"
done
f=$(deb "$tool" amd64)
[ -f "$f" ] || fail "$f is missing"
expect_contents "$f" ./usr/bin/applet-host ./usr/share/applet-host/R7Config.xml \
  ./usr/share/applet-host/dictionaries/en_US.txt ./usr/share/applet-host/scenarios/startup.yaml \
  ./usr/share/man/man1/applet-host.1.gz
# The manual page is the installed tool's --help: every subcommand has its part.
dpkg-deb --fsys-tarfile "$f" | tar -xO ./usr/share/man/man1/applet-host.1.gz | gzip -dc >"$work/applet-host.1"
for part in '^\.TH APPLET\\-HOST 1 ' '^\.SS demo$' '^\.SS run$' '^\.SS replay$' '^\.SS validate$' \
            '^\.SH EXIT STATUS$'; do
  grep -q "$part" "$work/applet-host.1" || fail "the manual page in $f lacks $part"
done
for needed in "$runtime (= $version-$revision)" libyaml-cpp0.7 libpugixml1v5; do
  dpkg-deb -f "$f" Depends | grep -qF "$needed" || fail "$f does not depend on $needed"
done
expected=$(for f in "$(deb "$runtime" amd64)" "$(deb "$runtime" i386)" "$(deb "$dev" amd64)" \
             "$(deb "$dev" i386)" "$(deb "$tool" amd64)"; do echo "$f"; done | sort)
[ "$(ls "$out"/*.deb | sort)" = "$expected" ] ||
  fail "$out holds other packages than the five expected: $(ls "$out")"
echo "check-packages: names, fields and contents of $(ls "$out"/*.deb | wc -l) packages checked"

if command -v lintian >/dev/null; then
  # initial-upload-closes-no-bugs asks the changelog to close an ITP bug of
  # Debian's archive, where these packages do not go.
  lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
    --tag-display-limit 0 "$out"/*.deb 2> >(grep -v 'running with root privileges' >&2) ||
    fail "lintian found errors or warnings (above)"
  echo "check-packages: lintian found no errors or warnings"
else
  echo "check-packages: lintian is not installed (scripts/bootstrap.sh --package installs it); skipped"
fi

[ "$install" = 1 ] || exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# The i386 library goes in beside the amd64 one when this machine has
# Debian's i386 libraries (scripts/bootstrap.sh --i386).
debs=("$(deb "$runtime" amd64)" "$(deb "$dev" amd64)" "$(deb "$tool" amd64)")
names=("$runtime:amd64" "$dev:amd64" "$tool:amd64")
i386=0
if dpkg-query -W -f='${Status}' libpugixml1v5:i386 2>/dev/null | grep -q "install ok installed"; then
  i386=1
  debs+=("$(deb "$runtime" i386)" "$(deb "$dev" i386)")
  names+=("$runtime:i386" "$dev:i386")
fi
installed=()
for p in "${names[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || installed+=("$p")
done
remove() { [ ${#installed[@]} -eq 0 ] || "${sudo[@]}" dpkg -P "${installed[@]}" >/dev/null; rm -rf "$work"; }
trap remove EXIT
"${sudo[@]}" dpkg -i "${debs[@]}" >/dev/null ||
  fail "dpkg -i failed (missing dependencies? apt-get install -f brings them)"
ldconfig -p | grep -q "libVantlePanel_BL.so.$major " || fail "ldconfig does not know libVantlePanel_BL.so.$major"
[ "$(applet-host --version)" = "applet-host $version" ] ||
  fail "the installed applet-host says $(applet-host --version), expected $version"
(cd "$work" && applet-host --no-color demo >demo.txt) || { cat "$work/demo.txt" >&2; fail "the installed applet-host demo failed"; }
applet-host --no-color run /usr/share/applet-host/scenarios/*.yaml >"$work/run.txt" ||
  { cat "$work/run.txt" >&2; fail "the installed scenarios failed"; }
echo "check-packages: installed applet-host: demo done, scenarios $(tail -1 "$work/run.txt")"
cmake -S tests/install/host -B "$work/host" -G Ninja -DVANTLE_EXPECT_VERSION="$version" \
  -DVANTLE_USE_PKG_CONFIG=ON -DVANTLE_LOAD_PATH=libVantlePanel_BL.so >"$work/host.log" 2>&1 &&
  cmake --build "$work/host" >>"$work/host.log" 2>&1 ||
  { cat "$work/host.log" >&2; fail "the host project does not build against the installed package"; }
for host in linked_host loading_host pkgconfig_host; do
  printf '%s (amd64): ' "$host"
  "$work/host/$host" || fail "$host failed against the installed package"
done
if [ "$i386" = 1 ]; then
  # A 32-bit host project against the i386 packages; the amd64 CMake package
  # and pkg-config file must not be taken.
  PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
    cmake -S tests/install/host -B "$work/host-i386" -G Ninja -DVANTLE_EXPECT_VERSION="$version" \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux-gnu.cmake" -DVANTLE_USE_PKG_CONFIG=ON \
    -DVANTLE_LOAD_PATH=libVantlePanel_BL.so >"$work/host-i386.log" 2>&1 &&
    cmake --build "$work/host-i386" >>"$work/host-i386.log" 2>&1 ||
    { cat "$work/host-i386.log" >&2; fail "the 32-bit host project does not build against the i386 package"; }
  for host in linked_host loading_host pkgconfig_host; do
    file -b "$work/host-i386/$host" | grep -q "^ELF 32-bit" || fail "$host is not 32-bit"
    printf '%s (i386): ' "$host"
    "$work/host-i386/$host" || fail "$host failed against the installed i386 package"
  done
fi
echo "check-packages: installed packages work; removing ${installed[*]:-nothing}"
