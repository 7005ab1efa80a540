#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# packager-build.sh SOURCE_DIR: the build an embedded build system runs, for
# armhf: a toolchain file of its own that names only the cross compiler and the
# sysroot (Debian's cross compiler and multiarch libraries have / as theirs),
# then -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
# -DBUILD_TESTING=OFF, a build, and an installation into DESTDIR. It needs
# nothing but the compiler, CMake and LodePNG: no emulator, no benchmark or test
# library, no network. DESTDIR receives exactly both programs (armhf), their
# manual pages and their bash completions.
set -uo pipefail
src=$1
. "$(dirname "$0")/lib.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cat > "$scratch/toolchain.cmake" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_SYSROOT /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

# Without a network: whatever would fetch from one fails here.
run() { unshare --net "$@"; }
unshare --net true 2> /dev/null || run() { "$@"; }
tree=$scratch/build dest=$scratch/dest
if run cmake -S "$src" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$scratch/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF > "$scratch/configure.log" 2>&1 &&
  run cmake --build "$tree" -j "${JOBS:-4}" > "$scratch/build.log" 2>&1 &&
  DESTDIR=$dest run cmake --install "$tree" > "$scratch/install.log" 2>&1; then
  pass "configured, built and installed into DESTDIR"
else
  fail "the packager's sequence failed:"; tail -n 30 "$scratch"/*.log; finish; exit
fi

expect_same "DESTDIR holds the programs, the pages and the completions" "$(sort <<LIST
usr/bin/glimmerbox
usr/bin/keyjolt
usr/share/bash-completion/completions/glimmerbox
usr/share/bash-completion/completions/keyjolt
usr/share/man/man1/glimmerbox.1.gz
usr/share/man/man1/keyjolt.1.gz
LIST
)" "$(cd "$dest" && find . -type f -printf '%P\n' | sort)"
for tool in glimmerbox keyjolt; do
  if readelf -h "$dest/usr/bin/$tool" 2> /dev/null | grep -q 'Machine: *ARM$'; then pass "$tool is an ARM program"
  else fail "$tool is not an ARM program"; fi
done
[ ! -e "$tree/bundle" ] && pass "no bundle made, nothing fetched" || fail "the build made $tree/bundle"
finish
