#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A 1920x1080 capture on the emulated board under QEMU's deterministic clock
# (-icount shift=0: one instruction per virtual nanosecond, a 1 GHz processor
# whatever the host's speed): the bundle's static glimmerbox with LodePNG built
# with Debian's flags (-O2) and with the project's target flags
# (-mcpu=cortex-a9 -mfpu=neon), each at -O2 and -O3, and the Debian package's
# program with Debian's LodePNG library, side by side in one boot. Prints each
# one's capture times (median of RUNS, default 3) and its ratio to the Debian
# package's, and fails when any PNG differs from the others.
#
#   bench/board-capture.sh        (after scripts/test-board or the armhf build)
#
# BUILD_ROOT=dir uses dir instead of build/. The variants are built in
# BUILD_ROOT/bench-capture.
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

# name:LodePNG's flags after Debian's (-O2 among them)
variants=("debian-O2:" "debian-O2-target:-mcpu=cortex-a9 -mfpu=neon" "O3:-O3"
  "O3-target:-O3 -mcpu=cortex-a9 -mfpu=neon")
mkdir -p "$out/programs"
for v in "${variants[@]}"; do
  name=${v%%:*} flags=${v#*:}
  echo "bench: glimmerbox with LodePNG '$flags'" >&2
  cmake --preset armhf -B "$out/$name" -DBUNDLE_STATIC_BUILD=ON -DBUILD_TESTING=OFF \
    "-DLODEPNG_EXTRA_FLAGS=$flags" "-DLODEPNG_SOURCE_CACHE=$PWD/$B/bundle/lodepng-source" > /dev/null
  cmake --build "$out/$name" --target glimmerbox -j "${JOBS:-4}" > /dev/null
  arm-linux-gnueabihf-strip -o "$out/programs/static-$name" "$out/$name/capture/glimmerbox"
done
cp "$B/capture/glimmerbox" "$out/programs/debian-library"

CACHE=$B/board-cache
tests/board/fetch.sh "$CACHE"
picture=$CACHE/artwork/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png
"$B/tests/board/host/board_frames" picture "$picture" "$out/wallpaper-hd.win" 5760 > /dev/null
printf '%s\n' "$runs" > "$out/runs"

echo "bench: one boot with -icount shift=0" >&2
BOARD_TIMEOUT=${BOARD_TIMEOUT:-900} tests/board/boot.sh "$CACHE" "$out/work" bench/board-capture-guest.sh \
  --icount shift=0 --window "$out/wallpaper-hd.win" "$out/programs"/* "$out/runs" > "$out/console.txt" 2> "$out/rig.log" ||
  { cat "$out/rig.log" "$out/console.txt" >&2; exit 1; }
tr -d '\r' < "$out/console.txt" | sed -n 's/^BENCH //p' | tee "$out/results.txt"
