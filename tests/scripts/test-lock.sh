#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test-lock.sh SOURCE_DIR: one scripts/test per tree at a time. In a tree with
# a copy of scripts/ whose build/test.lock another run holds, scripts/test
# says that one is running, names it, and stops before any suite.
set -uo pipefail
src=$(cd "$1" && pwd)
. "$src/tests/packages/lib.sh"
dir=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2> /dev/null; rm -rf "$dir"' EXIT
mkdir -p "$dir/tree/build"
cp -a "$src/scripts" "$dir/tree/"

# The other run: holds the lock as scripts/test does, its process id in it.
(
  exec 8>> "$dir/tree/build/test.lock"
  flock 8
  echo "$BASHPID" > "$dir/tree/build/test.lock"
  exec sleep 60
) &
holder=$!
for _ in $(seq 50); do [ -s "$dir/tree/build/test.lock" ] && break; sleep 0.1; done
status=0
timeout -k 5 60 "$dir/tree/scripts/test" > "$dir/out" 2>&1 || status=$?
if [ "$status" = 1 ] && grep -q "already running in this tree (process $holder)" "$dir/out" &&
  ! grep -q '^===' "$dir/out"; then
  pass "a second scripts/test: status 1, 'already running (process $holder)', no suite run"
else
  fail "a second scripts/test: status $status, output:"; head -n 20 "$dir/out"
fi
finish
