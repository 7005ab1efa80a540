#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One suite of the emulated board, in one boot: prepares what the guest needs,
# boots the board with guest/SUITE.sh as its test script, then checks on the host
# what the board sent back.
#
#   suite.sh glimmerbox|keyjolt CACHE WORK BUNDLE WINDOW_LOAD EVWATCH FRAME_TOOL
#   suite.sh png-bytes CACHE WORK BUNDLE WINDOW_LOAD EVWATCH FRAME_TOOL DEBIAN_GLIMMERBOX
#
# The tool is the board bundle's static program (BUNDLE/stage/bin/SUITE, which
# the board build makes), on a bare guest: no loader and no shared library, only
# the static busybox, the static guest helpers and the tool. png-bytes instead
# runs the bundle's glimmerbox next to DEBIAN_GLIMMERBOX, the Debian package's
# program, with Debian's armhf libraries in the guest. FRAME_TOOL is the frame
# tool host/board_frames.cpp, which the board build makes for this machine.
#
# Prints the guest's "N passed, N failed" and a closing line over the guest's and
# the host's checks together; exit status 0 when all passed, 77 when the board
# cannot be set up here (its packages cannot be downloaded).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# = 7 ] || [ $# = 8 ] ||
    { echo "usage: suite.sh glimmerbox|keyjolt|png-bytes CACHE WORK BUNDLE WINDOW_LOAD EVWATCH FRAME_TOOL [DEBIAN_GLIMMERBOX]" >&2; exit 2; }
SUITE=$1 CACHE=$2 WORK=$3 BUNDLE=$4 WINDOW_LOAD=$5 EVWATCH=$6 FRAME_TOOL=$7 DEBIAN_TOOL=${8:-}
TOOL=$BUNDLE/stage/bin/${SUITE/png-bytes/glimmerbox}
mkdir -p "$WORK" "$CACHE"
WORK=$(cd "$WORK" && pwd)
CACHE=$(cd "$CACHE" && pwd)
log() { echo "board suite $SUITE: $*" >&2; }

. "$HERE/../../scripts/lib/bundle.sh"
. "$HERE/../../scripts/lib/skip.sh"
if reason=$(bundle_unavailable "$BUNDLE" 2>&1); then
    cannot_run "$(tr '\n' ' ' <<< "$reason")"
    exit $?
fi
[ -x "$TOOL" ] || { log "$TOOL missing: the board build makes it"; exit 1; }

rc=0
"$HERE/fetch.sh" "$CACHE" || rc=$?
[ "$rc" = 0 ] || exit "$rc"

# The host's checks, counted as the guest counts its own.
. "$HERE/../common/testlib.sh"
CHECK_LOG=$WORK/host-check.log
host_check() {   # host_check NAME COMMAND...
    local name=$1
    shift
    check "(host) $name" "$@"
}

# The guest saw as many processors as the board was given (BOARD_CPUS).
cores() {
    local seen
    seen=$(tr -d '\r' < "$WORK/work/console.log" | sed -n 's/^BOARD-READY .* processors=\([0-9]*\)$/\1/p')
    echo "processors seen: ${seen:-none}"
    [ "$seen" = "${BOARD_CPUS:-1}" ]
}

# The guest's closing line, then the totals with the host's checks added.
report() {   # report BOOT_STATUS
    local boot=$1 line gp=0 gf=0
    line=$(tr -d '\r' < "$WORK/work/console.log" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -n1 || true)
    if [ -n "$line" ]; then
        gp=${line%% passed*}
        gf=${line#*, }
        gf=${gf%% failed}
    fi
    if [ -z "$line" ] || [ "$boot" != 0 ] && [ "$gf" = 0 ]; then
        # The guest did not finish its run: count that as one failure.
        gf=$((gf + 1))
        log "the guest's run ended with status $boot"
    fi
    echo "board $SUITE: $((gp + passed)) passed, $((gf + failed)) failed"
    [ $((gf + failed)) = 0 ]
}

# The real picture, which is in the window when the board starts, and the same
# at 1920x1080, filling nearly all of the window, in FRAMES.
FRAMES=$WORK/frames
wallpapers() {
    local picture=$CACHE/artwork/usr/share/desktop-base/softwaves-theme/grub/grub-4x3.png
    mkdir -p "$FRAMES"
    "$FRAME_TOOL" picture "$picture" "$FRAMES/wallpaper.win" 1920 > /dev/null
    "$FRAME_TOOL" picture "${picture%4x3.png}16x9.png" "$FRAMES/wallpaper-hd.win" 5760 > /dev/null
}

case $SUITE in
    glimmerbox)
        # The guest puts the other frames into the window in turn.
        wallpapers
        # rows padded to an odd length, a header longer than 16 bytes
        "$FRAME_TOOL" pattern "$FRAMES/padded.win" 333 217 1003 40
        # two pixels in one row
        "$FRAME_TOOL" pattern "$FRAMES/tiny.win" 2 1 6 16
        # the last picture byte is the window's last byte
        "$FRAME_TOOL" pattern "$FRAMES/edge.win" 1360 1536 4096 16
        # one byte more than the window holds
        "$FRAME_TOOL" pattern "$FRAMES/over.win" 1360 1536 4096 17
        # refused markers
        "$FRAME_TOOL" pattern "$FRAMES/marker12.win" 4 4 12 16 1 2
        "$FRAME_TOOL" pattern "$FRAMES/marker01.win" 4 4 12 16 0 1
        boot=0
        "$HERE/boot.sh" "$CACHE" "$WORK/work" "$HERE/guest/glimmerbox.sh" --bare \
            --window "$FRAMES/wallpaper.win" "$TOOL" "$WINDOW_LOAD" "$FRAMES"/wallpaper-hd.win \
            "$FRAMES"/padded.win "$FRAMES"/tiny.win "$FRAMES"/edge.win "$FRAMES"/over.win \
            "$FRAMES"/marker12.win "$FRAMES"/marker01.win || boot=$?
        [ "$boot" = 77 ] && exit 77
        out=$WORK/work/out
        for f in wallpaper wallpaper-hd padded tiny edge; do
            host_check "the $f PNG from the board decodes to the window's picture" \
                "$FRAME_TOOL" check "$FRAMES/$f.win" "$out/$f.png"
        done
        report "$boot"
        ;;
    png-bytes)
        wallpapers
        "$FRAME_TOOL" noise "$FRAMES/noise.win" 1280 1024
        # The Debian package's program (the armhf build's, which the package
        # ships stripped) under a name of its own in the guest.
        cp "$DEBIAN_TOOL" "$WORK/glimmerbox-debian"
        # The name of Debian's LodePNG library as the program needs it
        # (liblodepng.so.0 on Debian 12, liblodepng.so.0.1 on 13), for the guest.
        arm-linux-gnueabihf-readelf -d "$DEBIAN_TOOL" | sed -n 's/.*(NEEDED).*\[\(liblodepng[^]]*\)\]/\1/p' \
            > "$WORK/lodepng-library"
        [ -s "$WORK/lodepng-library" ] || { log "$DEBIAN_TOOL does not need a LodePNG library"; exit 1; }
        boot=0
        "$HERE/boot.sh" "$CACHE" "$WORK/work" "$HERE/guest/png-bytes.sh" \
            --window "$FRAMES/wallpaper.win" "$TOOL" "$WORK/glimmerbox-debian" "$WINDOW_LOAD" \
            "$FRAMES"/wallpaper-hd.win "$FRAMES"/noise.win "$WORK/lodepng-library" || boot=$?
        [ "$boot" = 77 ] && exit 77
        report "$boot"
        ;;
    keyjolt)
        boot=0
        "$HERE/boot.sh" "$CACHE" "$WORK/work" "$HERE/guest/keyjolt.sh" --bare \
            "$TOOL" "$EVWATCH" || boot=$?
        [ "$boot" = 77 ] && exit 77
        host_check "the guest ran on ${BOARD_CPUS:-1} cores" cores
        report "$boot"
        ;;
    *)
        echo "unknown suite $SUITE" >&2
        exit 2
        ;;
esac
