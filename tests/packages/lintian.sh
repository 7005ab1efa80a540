#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# lintian.sh DEB: lintian -I --pedantic on one package of the tools. Passes when
# it shows no hardening tag and no error or warning but the one every first
# upload gets (initial-upload-closes-no-bugs); names the tags it still shows.
# lintian's own output, its note on running as root included, is shown only
# when the check fails; its temporary files go into a directory removed after.
set -uo pipefail
deb=$1
. "$(dirname "$0")/lib.sh"

need lintian
[ -f "$deb" ] || { fail "$deb missing (scripts/build-board-packages makes it)"; finish; exit; }
name=$(basename "$deb")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
TMPDIR=$work lintian -I --pedantic --fail-on none --tag-display-limit 0 "$deb" >"$work/tags" 2>"$work/errors" ||
  status=$?
# Tag lines read "X: package[ type]: tag [context]".
tags=$(sed -n 's/^\([EWIPXO]\): [^:]*: \([^ ]*\).*/\1 \2/p' "$work/tags" | sort -u)
bad=$(grep -v -x 'W initial-upload-closes-no-bugs' <<<"$tags" | grep -E '^[EW] | hardening-')
if [ "$status" != 0 ]; then
  fail "$name: lintian ended with status $status"
elif [ -n "$bad" ]; then
  fail "$name: lintian shows $(tr '\n' ' ' <<<"$bad")"
else
  pass "$name: lintian -I --pedantic shows: $(tr '\n' ' ' <<<"${tags:-nothing}")"
fi
[ "$failed" = 0 ] || { echo "lintian's output:"; cat "$work/tags" "$work/errors"; }
finish
