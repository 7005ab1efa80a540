#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# skip-policy.sh SOURCE_DIR: one decision of what a check does when this machine
# lacks what it needs (scripts/lib/skip.sh): a skip (status 77, "SKIP: ...")
# elsewhere, a failure (status 1, "FAIL: ...") in CI, but for what may skip
# there. Checks the decision itself, checks that meet a lack they can be shown
# (the LodePNG source not fetched, a bundle that cannot be built), and that no
# script of the tree prints a skip of its own.
set -uo pipefail
src=$1
. "$(dirname "$0")/lib.sh"
cd "$src" || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bundle"
echo "the board bundle cannot be built: no source" > "$scratch/bundle/unavailable"

# expect WHAT CI WANT_STATUS WANT_WORD COMMAND...
expect() {
  local what=$1 ci=$2 want=$3 word=$4 status=0 out
  shift 4
  out=$(env CI="$ci" "$@" 2>&1) || status=$?
  if [ "$status" = "$want" ] && grep -q "$word: " <<< "$out"; then pass "$what, CI=$ci: status $status, $word"
  else fail "$what, CI=$ci: status $status, not $want with $word:"; printf '%s\n' "$out" | tail -n 5; fi
}
while read -r what command; do
  expect "$what" "" 77 SKIP bash -c "$command"
  expect "$what" true 1 FAIL bash -c "$command"
done <<EOF_CASES
cannot_run . scripts/lib/skip.sh && cannot_run "a lack"
bundle-rebuild.sh tests/packages/bundle-rebuild.sh . "$scratch/no-source" "$scratch/no-training"
suite.sh tests/board/suite.sh keyjolt "$scratch/cache" "$scratch/work" "$scratch/bundle" x x x
EOF_CASES
expect "cannot_run --may-skip-in-ci" true 77 SKIP bash -c '. scripts/lib/skip.sh && cannot_run --may-skip-in-ci "a lack"'

# Every "SKIP: " comes from cannot_run.
own=$(grep -rlE '(echo|log|printf)[^#]*"SKIP: ' scripts tests --include='*.sh' --include='*.cmake' 2> /dev/null
  find scripts -maxdepth 1 -type f ! -name '*.*' -exec grep -lE '(echo|log|printf)[^#]*"SKIP: ' {} +)
own=$(grep -v -x scripts/lib/skip.sh <<< "$own" | sort -u | tr '\n' ' ')
[ -z "$own" ] && pass "no script prints a skip of its own" || fail "scripts printing a skip of their own: $own"
finish
