#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# interrupt.sh CACHE WORK KEYJOLT EVWATCH: a boot that is stopped ends its
# board. boot.sh is given SIGTERM once QEMU runs; within 10 s no QEMU of
# this boot is left (timeout keeps QEMU in a process group of its own, where
# neither a signal to boot.sh nor the terminal's Ctrl-C reaches it). Status 77
# when the board cannot be set up here.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/../common/testlib.sh"
cache=$1 work=$2 keyjolt=$3 evwatch=$4
rc=0
"$HERE/fetch.sh" "$cache" || rc=$?
[ "$rc" = 0 ] || exit "$rc"
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The processes of this boot's QEMU (and its timeout), by the device tree in
# WORK on their command lines; the bracket keeps grep's own out.
board_pids() {
  grep -ls "$work/boot/highbank.dt[b]" /proc/[0-9]*/cmdline 2> /dev/null | sed 's|/proc/\([0-9]*\)/.*|\1|'
}
board() { [ -n "$(board_pids)" ]; }

"$HERE/boot.sh" "$cache" "$work/boot" "$HERE/guest/keyjolt.sh" --bare "$keyjolt" "$evwatch" > "$work/boot.log" 2>&1 &
pid=$!
for _ in $(seq 120); do board && break; sleep 0.5; done
if ! board; then
  fail "no board started:"; tail -n 20 "$work/boot.log"; finish; exit
fi
kill -TERM "$pid"
wait "$pid"
status=$?
for _ in $(seq 20); do board || break; sleep 0.5; done
if board; then
  fail "QEMU still runs 10 s after boot.sh was stopped (status $status)"
  kill $(board_pids) 2> /dev/null
else
  pass "boot.sh stopped (status $status): its board is gone"
fi
finish
