#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# baseline.sh PACKAGES_DIR VERSION BUNDLE DEVMEM_SHIM BOARD_FRAMES: the programs
# on an ARMv7-A processor without NEON, Debian's armhf baseline (user-mode
# emulation of a Cortex-A9 with NEON off). The .debs' glimmerbox saves a
# fixture's picture through the /dev/mem stand-in and their keyjolt reaches
# its uinput message; the bundle's keyjolt as well, while the bundle's
# glimmerbox refuses with its message and status 1.
set -uo pipefail
dir=$1 version=$2 bundle=$3 shim=$4 frames=$5
. "$(dirname "$0")/lib.sh"
need qemu-arm-static
# Debian's baseline has 16 VFP registers, not 32: QEMU 8 and later want both
# off together, QEMU 7 (Debian 12) has no such switch and keeps 32.
cpu=cortex-a9,neon=off
probe=$(qemu-arm-static -cpu "$cpu,vfp-d32=off" /dev/null 2>&1)
[[ $probe == *vfp-d32* ]] || cpu+=,vfp-d32=off
emulator=(qemu-arm-static -cpu "$cpu" -L /)
want_neon="this processor has no NEON, which this static glimmerbox needs; use the Debian package glimmerbox instead"
want_uinput="keyjolt: failed to open uinput: No such file or directory"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for package in glimmerbox keyjolt; do
  deb=$dir/${package}_${version}_armhf.deb
  [ -f "$deb" ] || { fail "$deb missing (scripts/build-board-packages makes it)"; finish; exit; }
  dpkg-deb -x "$deb" "$scratch/deb"
done
[ -f "$bundle" ] || { fail "$bundle missing (scripts/build-board-packages makes it)"; finish; exit; }
mkdir "$scratch/bundle"
tar -xzf "$bundle" -C "$scratch/bundle" --strip-components=1

# A 64x48 picture at 0x20000000 (512 MiB) of a sparse file laid out like
# physical memory.
"$frames" pattern "$scratch/window" 64 48 256 32 > /dev/null || { fail "board_frames cannot make a window"; finish; exit; }
truncate -s $((0x20000000 + 0x600000)) "$scratch/mem"
dd if="$scratch/window" of="$scratch/mem" bs=1M seek=512 conv=notrunc status=none

# keyjolt PROGRAM: its message on a machine without /dev/uinput, status 1.
keyjolt() {
  local status=0 err
  err=$("${emulator[@]}" "$1" a 2>&1 > /dev/null) || status=$?
  if [ "$status" = 1 ] && [ "$err" = "$want_uinput" ]; then pass "$1 without NEON: status 1, its uinput message"
  else fail "$1 without NEON: status $status, standard error: $err"; fi
}

status=0
# The stand-in by its file name and its directory, which may hold a space where
# LD_PRELOAD would split its path.
err=$(cd "$scratch" && GLIMMER_SHIM_DEVMEM=$scratch/mem "${emulator[@]}" -E "LD_PRELOAD=${shim##*/}" \
  -E "LD_LIBRARY_PATH=${shim%/*}" deb/usr/bin/glimmerbox shot.png 2>&1) || status=$?
check=$("$frames" check "$scratch/window" "$scratch/shot.png" 2>&1)
if [ "$status" = 0 ] && [[ $check == *"identical to the window's picture" ]]; then
  pass "the .deb's glimmerbox without NEON saves the fixture's picture: $check"
else
  fail "the .deb's glimmerbox without NEON: status $status, $check, standard error:"; printf '%s\n' "$err"
fi
keyjolt "$scratch/deb/usr/bin/keyjolt"

status=0
err=$(cd "$scratch" && "${emulator[@]}" bundle/bin/glimmerbox shot2.png 2>&1) || status=$?
if [ "$status" = 1 ] && [ "$err" = "$want_neon" ] && [ ! -e "$scratch/shot2.png" ]; then
  pass "the bundle's glimmerbox without NEON refuses: status 1, '$err'"
else
  fail "the bundle's glimmerbox without NEON: status $status, standard error: $err"
fi
keyjolt "$scratch/bundle/bin/keyjolt"
finish
