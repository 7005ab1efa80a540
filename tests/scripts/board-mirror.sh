#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# board-mirror.sh SOURCE_DIR: another release's kernel for the board, with its
# mirror out of reach (a network namespace of its own): tests/board/fetch.sh
# skips (77) outside CI and fails (1) in CI, as it does not for a kernel that
# the mirror lacks. Status 77 where no network namespace can be made.
set -uo pipefail
src=$(cd "$1" && pwd)
. "$src/tests/packages/lib.sh"
need unshare
unshare --net true 2> /dev/null || { cannot_run "no network namespace here"; exit $?; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# apt gives up at once on a mirror it cannot reach.
echo 'Acquire::Retries "0";' > "$dir/apt.conf"
other=$("$src/scripts/releases" board-kernels | cut -d: -f2 | grep -vx "$("$src/scripts/releases" own)" | head -n1)

for ci in "" true; do
  status=0
  CI=$ci BOARD_KERNEL=$other APT_CONFIG=$dir/apt.conf unshare --net "$src/tests/board/fetch.sh" "$dir/cache" > "$dir/out" 2>&1 || status=$?
  want=77
  [ "$ci" != true ] || want=1
  if [ "$status" = "$want" ] && grep -q 'cannot be reached' "$dir/out"; then
    pass "CI='$ci', the mirror out of reach for $other's kernel: status $want"
  else
    fail "CI='$ci', the mirror out of reach for $other's kernel: status $status, not $want; output:"; cat "$dir/out"
  fi
done
finish
