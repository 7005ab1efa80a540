#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# own-apt.sh SOURCE_DIR: scripts/own-apt's package lists survive a run without
# the mirror. With no network (a network namespace of its own) it ends with
# status 77, says the mirror cannot be reached and stamps nothing; then, with
# the mirror back, the same directory serves; and a day-old stamp has the
# lists fetched anew. Status 77 when this machine cannot make a network
# namespace or reach the mirror.
set -uo pipefail
src=$1
. "$(dirname "$0")/lib.sh"
own_apt=$src/scripts/own-apt
release=$("$src/scripts/releases" own)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
showsrc() { "$@" "$own_apt" "$dir/apt" "$release" deb-src apt-cache showsrc lodepng > "$dir/out" 2> "$dir/err"; }

need unshare
unshare --net true 2> /dev/null || { cannot_run "no network namespace here"; exit $?; }
status=0
showsrc unshare --net || status=$?
if [ "$status" = 77 ] && grep -q 'cannot be reached' "$dir/err" && [ ! -e "$dir/apt/lists/.updated" ]; then
  pass "no mirror: status 77, 'the mirror ... cannot be reached', no lists stamped"
else
  fail "no mirror: status $status, stamp $(ls "$dir/apt/lists/.updated" 2>&1), standard error:"; cat "$dir/err"
fi

status=0
showsrc || status=$?
if [ "$status" = 77 ] && grep -q 'cannot be reached' "$dir/err"; then
  cannot_run "the mirror cannot be reached from here"; exit $?
fi
[ "$status" = 0 ] && grep -q '^Package: lodepng$' "$dir/out" && pass "the mirror back: the lists fetched, lodepng found" ||
  { fail "the mirror back: status $status, standard error:"; cat "$dir/err"; }

touch -d '2 days ago' "$dir/apt/lists/.updated"
status=0
showsrc || status=$?
[ "$status" = 0 ] && [ -z "$(find "$dir/apt/lists/.updated" -mmin +60)" ] &&
  pass "a day-old stamp: the lists fetched anew" || fail "a day-old stamp: status $status, the lists kept"
finish
