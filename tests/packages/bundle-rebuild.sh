#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bundle-rebuild.sh SOURCE_DIR LODEPNG_SOURCE_CACHE TRAINING_CACHE: the board
# build's making of the bundle, in a fresh tree whose path holds a space, with
# the LodePNG source and the training pictures' package that the board build
# fetched (in LODEPNG_SOURCE_CACHE and TRAINING_CACHE), so that it downloads
# nothing. A build that fails in
# the bundle's configuration (one copyright file of the bundle hidden for that
# run) leaves nothing behind that stops the next build; and a C library
# archive of other content relinks the bundle's programs, whatever its time. Status 77 when the source was not
# fetched or this machine cannot hide a file in a mount namespace.
set -uo pipefail
src=$1 cache=$2 training=$3
. "$(dirname "$0")/lib.sh"
need unshare
[ -e "$cache/.fetched" ] || { cannot_run "LodePNG's source was not fetched into $cache"; exit $?; }
debs=$(find "$training" -maxdepth 2 -path '*/debs-*/desktop-base_*.deb' 2> /dev/null | sed -n 1p)
[ -n "$debs" ] || { cannot_run "the training pictures' package was not fetched into $training"; exit $?; }
unshare --mount true 2> /dev/null || { cannot_run "no mount namespace here"; exit $?; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/board build"
mkdir -p "$tree/bundle/lodepng-source"
cp -a "$cache/.fetched" "$cache"/lodepng-* "$tree/bundle/lodepng-source/"
mkdir -p "$tree/bundle/training"
cp -a "${debs%/*}" "$tree/bundle/training/"
build() { cmake --build "$tree" --target board_bundle -j "${JOBS:-4}"; }

(cd "$src" && cmake --preset armhf -B "$tree" -DBUILD_TESTING=OFF) > "$scratch/configure.log" 2>&1 ||
  { fail "the board build cannot be configured in '$tree':"; tail -n 20 "$scratch/configure.log"; finish; exit; }
if unshare --mount sh -c 'mount -t tmpfs none /usr/share/doc/libc6 && exec "$@"' sh \
  cmake --build "$tree" --target board_bundle > "$scratch/hidden.log" 2>&1; then
  fail "the bundle was built with the C library's copyright file hidden"
elif ! grep -q 'libc6/copyright not found' "$scratch/hidden.log"; then
  fail "with the C library's copyright file hidden the build failed otherwise:"; tail -n 20 "$scratch/hidden.log"
else
  pass "with the C library's copyright file hidden the bundle's build fails"
fi
if build > "$scratch/build.log" 2>&1 && [ -x "$tree/bundle/stage/bin/glimmerbox" ]; then
  pass "the next build, in a path with a space, makes the bundle"
else
  fail "the next build fails:"; tail -n 20 "$scratch/build.log"
fi

# The programs relink on a change of what they link from the toolchain, by
# content: a build with nothing changed links nothing; one whose recorded sums
# differ from the archives' (as after a changed libc.a with an older time stamp
# than the last link) relinks both.
relinked() { sed -n 's|.*Linking CXX executable \(.*/\)\{0,1\}\([a-z_]*\)$|\2|p' "$1" | sort | tr '\n' ' '; }
stamp=$tree/bundle/link-inputs.sha256
build > "$scratch/again.log" 2>&1
expect_same "a build with nothing changed links nothing" "" "$(relinked "$scratch/again.log")"
if [ -f "$stamp" ] && grep -q 'libc\.a$' "$stamp" && grep -q 'crt1\.o$' "$stamp"; then
  sed -i -E '/libc\.a$/s/^[0-9a-f]+/changed/' "$stamp"
  touch -d '2000-01-01' "$stamp"
  build > "$scratch/relink.log" 2>&1
  expect_same "a libc.a of other content, older than the link, relinks both" "glimmerbox keyjolt " \
    "$(relinked "$scratch/relink.log")"
else
  fail "no list of the link's inputs with libc.a and crt1.o in $stamp"
fi
finish
