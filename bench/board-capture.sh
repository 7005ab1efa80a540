#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Captures on the emulated board under QEMU's deterministic clock (-icount
# shift=0: one instruction per virtual nanosecond, a 1 GHz processor whatever
# the host's speed), so the times count instructions, not the Cortex-A9's
# cycles: the larger code of ARM state weighs nothing here. The bundle's static
# glimmerbox (LodePNG with NEON, in ARM state, with the profile of its training
# run) and the Debian package's program with Debian's LodePNG library, in
# round-robin rounds in one boot per picture. The three 1920x1080 pictures come
# from the packages of the oldest supported release (scripts/releases), the
# same on every build machine, and none of them
# is a training picture: a desktop (desktop-base's softwaves boot menu), a GUI
# (Plasma's login screen, from sddm-theme-breeze) and a photo (GIMP 2.10's
# splash, from gimp-data). Prints per picture each program's capture times
# (RUNS rounds, default 3), their median and the ratio of the bundle's median
# to the package's, and fails when a PNG differs from the package's.
#
#   bench/board-capture.sh        (after scripts/test-board or the armhf build)
#
# BUILD_ROOT=dir uses dir instead of build/; the pictures' packages, the windows
# and the boots' output are kept in BUILD_ROOT/bench-capture.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/bundle.sh
root=${BUILD_ROOT:-build}
B=$root/armhf
out=$root/bench-capture
runs=${RUNS:-3}

cmake --preset armhf -B "$B" > /dev/null
cmake --build "$B" --target board_bundle board_window_load board_host glimmerbox > /dev/null
if bundle_unavailable "$B/bundle"; then exit 1; fi
release=$(scripts/releases oldest)
debs=$out/debs-$release
mkdir -p "$out/programs" "$debs"
out=$(cd "$out" && pwd) top=$PWD
cp "$B/capture/glimmerbox" "$out/programs/debian-library"
cp "$B/bundle/stage/bin/glimmerbox" "$out/programs/static-bundle"
printf '%s\n' "$runs" > "$out/runs"

CACHE=$B/board-cache
tests/board/fetch.sh "$CACHE"
# The pictures' packages, of one release whatever this machine's.
for package in desktop-base sddm-theme-breeze gimp-data; do
  if [ ! -e "$debs/$package/.unpacked" ]; then
    rm -rf "${debs:?}/$package"
    (cd "$debs" && "$top/scripts/own-apt" "$out/apt-$release" "$release" deb apt-get -q download "$package") \
      > "$debs/$package.log" 2>&1 || { cat "$debs/$package.log" >&2; exit 1; }
    dpkg-deb -x "$(find "$debs" -maxdepth 1 -name "${package}_*.deb" | sort | tail -n1)" "$debs/$package"
    touch "$debs/$package/.unpacked"
  fi
done
pictures=(
  "desktop:$debs/desktop-base/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png"
  "gui:$debs/sddm-theme-breeze/usr/share/sddm/themes/breeze/preview.png"
  "photo:$debs/gimp-data/usr/share/gimp/2.0/images/gimp-splash.png"
)

echo "bench: the clock counts instructions, not the Cortex-A9's cycles: the larger code of ARM state (-marm) weighs nothing here" >&2
for entry in "${pictures[@]}"; do
  name=${entry%%:*} picture=${entry#*:}
  size=$("$B/tests/board/host/board_frames" picture "$picture" "$out/$name.win" 5760)
  echo "bench: $name, $size, one boot with -icount shift=0" >&2
  BOARD_TIMEOUT=${BOARD_TIMEOUT:-900} tests/board/boot.sh "$CACHE" "$out/work-$name" bench/board-capture-guest.sh \
    --icount shift=0 --window "$out/$name.win" "$out/programs"/* "$out/runs" > "$out/console-$name.txt" \
    2> "$out/rig-$name.log" || { cat "$out/rig-$name.log" "$out/console-$name.txt" >&2; exit 1; }
  tr -d '\r' < "$out/console-$name.txt" | sed -n "s/^BENCH /$name /p"
done | tee "$out/results.txt"
! grep -q 'DIFFERS\|failed' "$out/results.txt"
