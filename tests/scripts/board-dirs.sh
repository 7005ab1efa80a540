#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# board-dirs.sh SOURCE_DIR: tests/board/fetch.sh and boot.sh remove only what
# they made. fetch.sh on a cache of stand-in packages (nothing downloaded):
# busybox/ and artwork/ of someone else's stay as they are, and fail the
# fetch; the ones it made, or left half unpacked, it makes anew. boot.sh with
# someone else's files in WORK/root or WORK/out stops before it boots, and
# they stay; an earlier boot's, which it listed or stamped, it makes anew.
# Status 77 where the board cannot boot (no qemu-system-arm).
set -uo pipefail
src=$1
. "$(dirname "$0")/../packages/lib.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cache=$dir/cache work=$dir/work

# stand_in NAME VERSION ARCH FILE...: a .deb of NAME holding the FILEs.
stand_in() {
  local name=$1 version=$2 arch=$3 tree=$dir/tree-$1 f
  shift 3
  mkdir -p "$tree/DEBIAN"
  for f in "$@"; do mkdir -p "$tree/${f%/*}" && echo "$name" > "$tree/$f"; done
  printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: stand-in <x@invalid>\nDescription: stand-in\n' \
    "$name" "$version" "$arch" > "$tree/DEBIAN/control"
  dpkg-deb -b -Zgzip "$tree" "$cache/debs/${name}_${version}_$arch.deb" > /dev/null
}
mkdir -p "$cache/debs"
stand_in linux-image-6.1.0-99-armmp 1 armhf boot/vmlinuz-6.1.0-99-armmp \
  lib/modules/6.1.0-99-armmp/kernel/drivers/input/{evdev.ko,misc/uinput.ko} \
  usr/lib/linux-image-6.1.0-99-armmp/highbank.dtb
stand_in busybox-static 1 armhf bin/busybox
stand_in desktop-base 1 all usr/share/desktop-base/wallpaper.svg
fetch() { env -u BOARD_KERNEL -u BOARD_KERNEL_PKG "$src/tests/board/fetch.sh" "$cache" > "$dir/out" 2>&1; }

mkdir -p "$cache/busybox" "$cache/artwork"
echo mine > "$cache/busybox/mine.txt"
echo photo > "$cache/artwork/photo.txt"
status=0
fetch || status=$?
if [ "$status" = 1 ] && [ "$(cat "$cache/busybox/mine.txt")" = mine ] && grep -q "busybox was not made here" "$dir/out"; then
  pass "fetch.sh: someone else's busybox/ stays, status 1, the reason named"
else
  fail "fetch.sh with someone else's busybox/: status $status, mine.txt $(ls "$cache/busybox" 2>&1), output:"; cat "$dir/out"
fi
rm -r "$cache/busybox"
status=0
fetch || status=$?
[ "$status" = 1 ] && [ "$(cat "$cache/artwork/photo.txt")" = photo ] &&
  pass "fetch.sh: someone else's artwork/ stays" || fail "fetch.sh with someone else's artwork/: status $status"
rm -r "$cache/artwork"
status=0
fetch || status=$?
[ "$status" = 0 ] && [ "$(cat "$cache/artwork/.unpacked")" = desktop-base_1_all.deb ] &&
  [ -e "$cache/busybox/bin/busybox" ] && [ -e "$cache/kernel/boot/vmlinuz-6.1.0-99-armmp" ] &&
  pass "fetch.sh: kernel, busybox and artwork unpacked and stamped" || { fail "fetch.sh: status $status"; cat "$dir/out"; }

# Its own: half unpacked (the stamp empty), or of another .deb.
: > "$cache/artwork/.unpacked"
touch "$cache/artwork/left-over"
echo busybox-static_0_armhf.deb > "$cache/busybox/.unpacked"
status=0
fetch || status=$?
[ "$status" = 0 ] && [ ! -e "$cache/artwork/left-over" ] &&
  [ "$(cat "$cache/artwork/.unpacked" "$cache/busybox/.unpacked")" = $'desktop-base_1_all.deb\nbusybox-static_1_armhf.deb' ] &&
  pass "fetch.sh: its own half-unpacked and outdated directories made anew" ||
  { fail "fetch.sh on its own directories: status $status"; cat "$dir/out"; }

# boot.sh stops at someone else's WORK/root or WORK/out, before anything else.
echo 'exit 0' > "$dir/guest.sh"
for sub in root out; do
  rm -rf "$work"
  mkdir -p "$work/$sub"
  echo notes > "$work/$sub/notes.txt"
  status=0
  "$src/tests/board/boot.sh" "$cache" "$work" "$dir/guest.sh" > "$dir/out" 2>&1 || status=$?
  if [ "$status" = 1 ] && [ "$(cat "$work/$sub/notes.txt")" = notes ] && grep -q "$sub was not made here" "$dir/out"; then
    pass "boot.sh: someone else's WORK/$sub stays, status 1, the reason named"
  else
    fail "boot.sh with someone else's WORK/$sub: status $status, output:"; cat "$dir/out"
  fi
done
# Its own: an earlier boot's, from before the stamp (holding only what it
# listed), and then what the boot itself made. The stand-in kernel boots to
# nothing: the guest reports no status (125) or times out (124).
rm -rf "$work"
mkdir -p "$work/root/bin" "$work/out"
touch "$work/root/init" "$work/root/bin/busybox" "$work/out/frame.png"
printf '%s\n' . ./bin ./bin/busybox ./init > "$work/initramfs.list"
echo "0123  $work/out/frame.png" > "$work/out/md5sums"
printf '/dts-v1/;\n/ { soc { timer@fff10600 { }; watchdog@fff10620 { }; }; };\n' |
  dtc -q -I dts -O dtb -o "$cache/kernel/usr/lib/linux-image-6.1.0-99-armmp/highbank.dtb" -
for run in "an earlier boot's" "its own stamped"; do
  status=0
  BOARD_TIMEOUT=5 "$src/tests/board/boot.sh" "$cache" "$work" "$dir/guest.sh" > "$dir/out" 2>&1 || status=$?
  case $status in
  77) cannot_run "the board cannot boot here: $(tail -n1 "$dir/out")"; exit $? ;;
  124 | 125)
    [ -e "$work/root/.made-by-boot" ] && [ -e "$work/out/.made-by-boot" ] && [ ! -e "$work/out/frame.png" ] &&
      pass "boot.sh: $run WORK/root and WORK/out made anew" || fail "boot.sh on $run WORK: $(ls -A "$work"/*)"
    ;;
  *) fail "boot.sh on $run WORK: status $status, output:"; cat "$dir/out" ;;
  esac
done
finish
