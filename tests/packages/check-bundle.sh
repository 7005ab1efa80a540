#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-bundle.sh files|run BUNDLE: the board bundle.
#   files: exactly its files, and both programs board binaries (glimmerbox
#          with NEON), statically linked and hardened, for kernels at least as
#          old as the oldest the board suites run.
#   run:   the unpacked glimmerbox runs without a /dev/mem and without any
#          library of this machine (status 77 where this machine's /dev/mem
#          cannot be hidden).
set -uo pipefail
mode=$1 bundle=$2
. "$(dirname "$0")/lib.sh"

[ "$mode" != run ] || need qemu-arm-static unshare
[ -f "$bundle" ] || { fail "$bundle missing (scripts/build-board-packages makes it)"; finish; exit; }
top=$(basename "$bundle" .tar.gz)
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
tar -xzf "$bundle" -C "$fresh"
dir=$fresh/$top
# An empty directory as the emulated programs' root for libraries: nothing of
# this machine's can be loaded.
mkdir "$fresh/no-libraries"
emulator=(qemu-arm-static -cpu cortex-a9 -L "$fresh/no-libraries")

case $mode in
files)
  expect_same "bundle holds exactly its files" "$(sort <<EOF
-rwxr-xr-x $top/bin/glimmerbox
-rwxr-xr-x $top/bin/keyjolt
-rw-r--r-- $top/share/doc/glimmerbox-keyjolt/copyright
-rw-r--r-- $top/share/doc/libc6/copyright
-rw-r--r-- $top/share/doc/$(lodepng_package armhf)/copyright
-rw-r--r-- $top/share/doc/libstdc++6/copyright
-rw-r--r-- $top/share/man/man1/glimmerbox.1
-rw-r--r-- $top/share/man/man1/keyjolt.1
EOF
)" "$(tar -tvzf "$bundle" | awk '$1 !~ /^d/ {print $1, $6}' | sort)"

  [ ! -e "$dir/lib" ] && pass "bundle has no lib/ directory" || fail "bundle has a lib/ directory"
  # The oldest kernel that the board suites boot.
  oldest=$("$(dirname "$0")/../../scripts/releases" oldest-kernel)
  # glimmerbox's LodePNG uses NEON; keyjolt is built for the baseline.
  for tool in glimmerbox:neon keyjolt:any; do
    fpu=${tool#*:} tool=${tool%:*}
    check_board_elf "$dir/bin/$tool" "$fpu"
    check_static "$dir/bin/$tool"
    abi=$(kernel_abi "$dir/bin/$tool")
    if [ -n "$abi" ] && [ "$(printf '%s\n' "$abi" "$oldest" | sort -V | tail -1)" = "$oldest" ]; then
      pass "bundle $tool runs on Linux $abi and later"
    else
      fail "bundle $tool: oldest kernel '$abi', not $oldest or older"
    fi
  done
  ;;
run)
  # Without a /dev/mem glimmerbox reports the failed mapping and the scaler
  # line, status 1, which it can only do once loaded.
  without_devmem() {
    if [ ! -e /dev/mem ]; then
      env -i "$@"
    elif unshare --mount true 2>/dev/null; then
      unshare --mount sh -c 'mount -t tmpfs none /dev && exec env -i "$@"' sh "$@"
    else
      return 77
    fi
  }
  status=0
  err=$(cd "$fresh" && without_devmem "${emulator[@]}" "$dir/bin/glimmerbox" 2>&1 >/dev/null) || status=$?
  want=$'problem MAP_FAILED\nsome problem with the tovrik scalar, maybe this core doesn\'t support it'
  if [ "$status" = 77 ]; then
    cannot_run "this machine has a /dev/mem that cannot be hidden (no mount namespace); bundle glimmerbox not run"
    exit $?
  elif [ "$status" = 1 ] && [ "$err" = "$want" ]; then
    pass "bundle glimmerbox runs from a fresh directory: status 1, MAP_FAILED and scaler lines"
  else
    fail "bundle glimmerbox: status $status, standard error:"; printf '%s\n' "$err"
  fi
  ;;
*)
  fail "unknown mode '$mode'"
  ;;
esac
finish
