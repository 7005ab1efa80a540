#!/bin/sh
# SPDX-License-Identifier: MIT
# build-bundle.sh SOURCE_DIR BUNDLE_DIR: the board bundle's build (preset armhf
# with BOARD_BUNDLE=ON) in BUNDLE_DIR, and its stripped programs installed as the
# bundle holds them in BUNDLE_DIR/stage/bin. When LodePNG's source cannot be
# had, BUNDLE_DIR/unavailable says why and the build goes on without the bundle;
# its users (scripts/build-board-packages, the board suites) read it.
set -eu
src=$1 dir=$2
mkdir -p "$dir"
status=0
lodepng=$("$src/scripts/fetch-lodepng-source" "$dir/lodepng-source" 2> "$dir/fetch.err") || status=$?
if [ "$status" = 77 ]; then
  { echo "the board bundle cannot be built:"; cat "$dir/fetch.err"; } > "$dir/unavailable"
  cat "$dir/unavailable" >&2
  exit 0
fi
[ "$status" = 0 ] || { cat "$dir/fetch.err" >&2; exit "$status"; }
rm -f "$dir/unavailable"
# Configured once, and again when the LodePNG source has moved (a new version).
if ! grep -qxF "LODEPNG_SOURCE_DIR:UNINITIALIZED=$lodepng" "$dir/CMakeCache.txt" 2> /dev/null; then
  (cd "$src" && cmake --preset armhf -B "$dir" -DBOARD_BUNDLE=ON -DBUILD_TESTING=OFF \
    "-DLODEPNG_SOURCE_DIR=$lodepng" > "$dir/configure.log") ||
    { cat "$dir/configure.log" >&2; exit 1; }
fi
# A build of its own, not a part of the board build's parallel make.
unset MAKEFLAGS MFLAGS MAKELEVEL
cmake --build "$dir"
cmake --install "$dir" --prefix "$dir/stage" --strip > /dev/null
