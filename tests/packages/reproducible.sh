#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# reproducible.sh SOURCE_DIR: two builds of SOURCE_DIR's last commit, each a
# clone of its own in a directory of its own (paths of different lengths, the
# second's with a space), one after the other, the first under umask 022 and
# the second under umask 077, with scripts/build-board-packages and no
# SOURCE_DATE_EPOCH given: the same bytes in all five files (the Debian packages
# for the board and this machine, and the bundle). Status 77 when the bundle
# cannot be built here.
set -uo pipefail
src=$1
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../scripts/lib/bundle.sh"
need git
commit=$(git -C "$src" rev-parse HEAD) || { fail "$src is not a git checkout"; finish; exit; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# build DIR UMASK: a clone of the commit in DIR/src, its packages in
# DIR/src/build/packages (the clone's own build/, whatever BUILD_ROOT the
# caller's tree builds in)
build() {
  umask "$2"
  git clone -q --no-checkout "$src" "$1/src" && git -C "$1/src" checkout -q --detach "$commit" || return 1
  (cd "$1/src" && env -u SOURCE_DATE_EPOCH -u BUILD_ROOT SKIP_APT=1 BUILD_TESTING=OFF JOBS="${JOBS:-4}" scripts/build-board-packages) \
    > "$1/build.log" 2>&1
}

for run in "one 022" "the second build 077"; do
  dir=$scratch/${run% *}
  mkdir -p "$dir"
  if ! (build "$dir" "${run##* }"); then
    if reason=$(bundle_unavailable "$dir/src/build/armhf/bundle" 2>&1); then
      cannot_run "$(tr '\n' ' ' <<< "$reason")"
      exit $?
    fi
    fail "the build in $dir failed:"; tail -n 30 "$dir/build.log"; finish; exit
  fi
done

a=$scratch/one/src/build/packages b="$scratch/the second build/src/build/packages"
expect_same "both builds made the same five files" "$(ls "$a" | wc -l): $(ls "$a")" "$(ls "$b" | wc -l): $(ls "$b")"
for file in "$a"/*; do
  name=${file##*/}
  if cmp -s "$file" "$b/$name"; then pass "$name: the same bytes, $(sha256sum < "$file" | cut -c1-16)"; else
    fail "$name differs between the two builds"; fi
done
finish
