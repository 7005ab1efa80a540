#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# presets.sh SOURCE_DIR: the presets the scripts use. A tree configured without
# tests (BUILD_TESTING=OFF scripts/build-board-packages) has them again once
# its preset configures it; and the presets of the tree under BUILD_ROOT are
# refused while BUILD_ROOT is unset, instead of building into /armhf.
set -uo pipefail
src=$1
. "$(dirname "$0")/lib.sh"
cd "$src" || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tree=$scratch/default
if cmake --preset default -B "$tree" -DBUILD_TESTING=OFF > "$scratch/off.log" 2>&1 &&
  cmake --preset default -B "$tree" > "$scratch/on.log" 2>&1; then
  tests=$(ctest --test-dir "$tree" -N | sed -n 's/^Total Tests: //p')
  [ "${tests:-0}" -gt 0 ] && pass "after BUILD_TESTING=OFF the default preset brings back $tests tests" ||
    fail "after BUILD_TESTING=OFF the default preset's tree has ${tests:-no} tests"
else
  fail "the default preset cannot be configured:"; tail -n 20 "$scratch"/*.log
fi

for kind in configure test; do
  listed() { env "$@" cmake --list-presets="$kind" | grep -o '"[a-z-]*-buildroot"' | tr '\n' ' '; }
  unset_list=$(listed -u BUILD_ROOT) set_list=$(listed BUILD_ROOT="$scratch/root")
  [ -z "$unset_list" ] && [ -n "$set_list" ] &&
    pass "$kind presets $set_list: only with BUILD_ROOT set" ||
    fail "$kind presets without BUILD_ROOT: '$unset_list', with it: '$set_list'"
done
finish
