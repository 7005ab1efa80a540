#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The emulated board: QEMU's highbank machine (Cortex-A9, RAM from physical 0)
# running Debian's own armhf kernel with its uinput and evdev modules, a static
# busybox, and our armhf binaries in an initramfs. The kernel keeps to the first
# 512 MiB (mem=512M), so the scaler window at 0x20000000 is memory that /dev/mem
# may map, and QEMU's loader puts a window image there before the kernel starts.
#
#   rig.sh fetch CACHE
#       downloads (apt-get download) and unpacks the guest's Debian packages into
#       CACHE, once; exit status 77 when they cannot be had
#   rig.sh boot CACHE WORK GUEST_SCRIPT [--window FILE] [--no-uinput] [--bare] [--icount OPTIONS] FILE...
#       boots once with FILE... in the guest's /board and GUEST_SCRIPT as
#       /board/test.sh; streams the console; files the guest sends with
#       board-export land in WORK/out; exit status is the guest script's
#       (125 when the guest reported none, 124 on timeout). The shared
#       libraries of a dynamic FILE go into the guest's /lib, unless --bare:
#       then a dynamic FILE is an error, and /lib holds only the kernel's
#       modules. WORK/initramfs.list lists the guest's files. --icount OPTIONS
#       gives QEMU -icount OPTIONS: the guest's clock counts instructions (a
#       deterministic clock for measurements).
#
# Environment: BOARD_TIMEOUT (seconds, default 150); BOARD_KERNEL, the Debian
# release whose armmp kernel the board boots (bullseye, bookworm or trixie;
# default this machine's release, whose kernel comes through this machine's
# apt; another release's through scripts/own-apt's configuration in
# CACHE/apt-RELEASE, unpacked in CACHE/kernel-RELEASE); BOARD_KERNEL_PKG (the
# versioned kernel package; default what linux-image-armmp:armhf depends on).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
log() { echo "board: $*" >&2; }
SKIP=77

# ---- packages ----

# kernel_setup: where the kernel package of RELEASE (BOARD_KERNEL) is kept and
# unpacked, and the apt-get and apt-cache that fetch it: this machine's for its
# own release.
kernel_setup() {
    HOST_RELEASE=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    RELEASE=${BOARD_KERNEL:-$HOST_RELEASE}
    if [ "$RELEASE" = "$HOST_RELEASE" ]; then
        KERNEL_NAME=kernel KERNEL_DEBS=debs
        APT_GET=(apt-get) APT_CACHE=(apt-cache)
    else
        KERNEL_NAME=kernel-$RELEASE KERNEL_DEBS=debs-$RELEASE
        APT_GET=("$HERE/../../scripts/own-apt" "$CACHE/apt-$RELEASE" "$RELEASE" deb apt-get)
        APT_CACHE=("$HERE/../../scripts/own-apt" "$CACHE/apt-$RELEASE" "$RELEASE" deb apt-cache)
    fi
}

# fetch_one NAME PACKAGE [DEBS]: the .deb of PACKAGE in CACHE/DEBS (default
# CACHE/debs), unpacked in CACHE/NAME; through APT_GET for the kernel's DEBS
fetch_one() {
    local name=$1 pkg=$2 debs=$CACHE/${3:-debs} base deb
    local get=(apt-get)
    [ "${3:-debs}" = debs ] || get=("${APT_GET[@]}")
    mkdir -p "$debs"
    base=${pkg%%:*}
    deb=$(find "$debs" -maxdepth 1 -name "${base}_*.deb" | sort | tail -n1)
    if [ -z "$deb" ]; then
        if ! (cd "$debs" && "${get[@]}" download "$pkg" > apt.log 2>&1); then
            sed 's/^/  /' "$debs/apt.log" >&2
            log "SKIP: cannot download $pkg"
            return 1
        fi
        deb=$(find "$debs" -maxdepth 1 -name "${base}_*.deb" | sort | tail -n1)
        [ -n "$deb" ] || { log "SKIP: apt-get download $pkg left no .deb"; return 1; }
    fi
    if [ ! -e "$CACHE/$name/.unpacked" ] || [ "$(cat "$CACHE/$name/.unpacked")" != "${deb##*/}" ]; then
        rm -rf "${CACHE:?}/$name"
        mkdir -p "$CACHE/$name"
        dpkg-deb -x "$deb" "$CACHE/$name"
        case $name in
            kernel*)
                # Of a kernel package the board needs the kernel, the highbank
                # tree and the two input modules; the rest (some 170 MB) goes.
                find "$CACHE/$name" -path '*/modules/*/kernel/*' -type f \
                    ! -name 'evdev.ko*' ! -name 'uinput.ko*' -delete
                find "$CACHE/$name/usr/lib" -path '*/linux-image-*/*' -type f ! -name highbank.dtb -delete
                rm -rf "$CACHE/$name/usr/share"
                ;;
        esac
        echo "${deb##*/}" > "$CACHE/$name/.unpacked"
    fi
}

fetch() {
    mkdir -p "$CACHE/debs"
    local kpkg=${BOARD_KERNEL_PKG:-} status=0
    if [ -z "$kpkg" ]; then
        # A kernel fetched before is used again; the archive drops old ABI versions.
        kpkg=$(find "$CACHE/$KERNEL_DEBS" -maxdepth 1 -name 'linux-image-*-armmp_*_armhf.deb' 2> /dev/null |
            sort | tail -n1 | sed 's|.*/||; s|_.*||')
    fi
    if [ -z "$kpkg" ]; then
        kpkg=$("${APT_CACHE[@]}" depends linux-image-armmp:armhf 2> "$CACHE/apt-cache-$RELEASE.err" |
            awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { sub(/:armhf$/, "", $2); print $2; exit }') || status=$?
        if [ -z "$kpkg" ] && [ "$RELEASE" != "$HOST_RELEASE" ]; then
            sed 's/^/  /' "$CACHE/apt-cache-$RELEASE.err" >&2
            log "SKIP: the armmp kernel of Debian's $RELEASE cannot be had (apt status $status)"
            return 1
        elif [ -z "$kpkg" ]; then
            log "SKIP: apt-cache does not know linux-image-armmp:armhf (armhf architecture added and apt-get update run? scripts/bootstrap does both)"
            return 1
        fi
    fi
    fetch_one "$KERNEL_NAME" "$kpkg:armhf" "$KERNEL_DEBS" || return 1
    fetch_one busybox busybox-static:armhf || return 1
    # A real picture for the window: a boot-menu wallpaper that Debian ships.
    fetch_one artwork desktop-base || return 1
}

# with_lock CMD...: serialise the fetches of suites that share one cache
with_lock() {
    mkdir -p "$CACHE"
    (
        flock 9
        "$@"
    ) 9> "$CACHE/.lock"
}

# ---- boot ----

READELF=$(command -v arm-linux-gnueabihf-readelf || command -v readelf || true)
LIB_DIRS=(/usr/arm-linux-gnueabihf/lib /usr/lib/arm-linux-gnueabihf /lib/arm-linux-gnueabihf)

# copy_libs ELF: the shared libraries ELF needs (and theirs) into the guest's /lib
copy_libs() {
    local elf=$1 lib d interp
    interp=$("$READELF" -l "$elf" | sed -n 's/.*Requesting program interpreter: \(.*\)]/\1/p')
    if [ -n "$interp" ] && [ ! -e "$ROOT/lib/${interp##*/}" ]; then
        cp -L "/usr/arm-linux-gnueabihf/lib/${interp##*/}" "$ROOT/lib/"
    fi
    for lib in $("$READELF" -d "$elf" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
        [ -e "$ROOT/lib/$lib" ] && continue
        for d in "${LIB_DIRS[@]}"; do
            if [ -e "$d/$lib" ]; then
                cp -L "$d/$lib" "$ROOT/lib/$lib"
                copy_libs "$ROOT/lib/$lib"
                break
            fi
        done
        [ -e "$ROOT/lib/$lib" ] || { log "library $lib of $elf not found"; return 1; }
    done
}

build_initramfs() {
    local kver=$1 f
    shift
    ROOT=$WORK/root
    rm -rf "$ROOT"
    mkdir -p "$ROOT"/{bin,lib/modules,board,dev,proc,sys,tmp}
    cp "$CACHE/busybox/bin/busybox" "$ROOT/bin/busybox"
    ln -s busybox "$ROOT/bin/sh"
    install -m 755 "$HERE/guest/init.sh" "$ROOT/init"
    install -m 755 "$HERE/guest/board-export" "$ROOT/bin/board-export"
    cp "$HERE/guest/testlib.sh" "$ROOT/board/"
    for m in drivers/input/evdev drivers/input/misc/uinput; do
        local src=$MODULES/$kver/kernel/$m
        if [ -e "$src.ko" ]; then cp "$src.ko" "$ROOT/lib/modules/"
        elif [ -e "$src.ko.xz" ]; then xz -dc "$src.ko.xz" > "$ROOT/lib/modules/${m##*/}.ko"
        else log "module $m missing in the kernel package"; return 1; fi
    done
    for f in "$@"; do
        cp -L "$f" "$ROOT/board/"
        [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
        if [ "$BARE" = 1 ]; then
            if "$READELF" -lW "$f" | grep -q 'INTERP' || "$READELF" -dW "$f" | grep -q '(NEEDED)'; then
                log "$f is dynamically linked, and this guest has no shared libraries"
                return 1
            fi
        else
            copy_libs "$f"
        fi
    done
    cp "$SCRIPT" "$ROOT/board/test.sh"
    (cd "$ROOT" && find . | LC_ALL=C sort > "$WORK/initramfs.list")
    (cd "$ROOT" && cpio -o -H newc -R 0:0 --quiet < "$WORK/initramfs.list" | gzip -1) > "$WORK/initramfs.cpio.gz"
}

# Debian's highbank tree, fixed for QEMU's model of the board: QEMU ticks the
# Cortex-A9 private timer at 100 MHz while Linux would derive another rate from
# the board's clock registers, and every sleep in the guest would stretch.
patch_dtb() {
    local kver=$1 dtb=$WORK/highbank.dtb
    cp "$CACHE/$KERNEL_NAME/usr/lib/linux-image-$kver/highbank.dtb" "$dtb"
    fdtput -c "$dtb" /soc/twd-clk
    fdtput -t s "$dtb" /soc/twd-clk compatible fixed-clock
    fdtput -t x "$dtb" /soc/twd-clk '#clock-cells' 0
    fdtput -t u "$dtb" /soc/twd-clk clock-frequency 100000000
    fdtput -t x "$dtb" /soc/twd-clk phandle 100
    fdtput -t x "$dtb" /soc/timer@fff10600 clocks 100
    fdtput -t x "$dtb" /soc/watchdog@fff10620 clocks 100
}

boot() {
    local window="" uinput=1 icount="" kver
    local files=()
    BARE=0
    while [ $# -gt 0 ]; do
        case $1 in
            --window) window=$2; shift 2 ;;
            --no-uinput) uinput=0; shift ;;
            --bare) BARE=1; shift ;;
            --icount) icount=$2; shift 2 ;;
            *) files+=("$1"); shift ;;
        esac
    done
    for tool in qemu-system-arm fdtput cpio dpkg-deb; do
        command -v "$tool" > /dev/null || { log "SKIP: $tool is not installed (scripts/bootstrap installs it)"; return $SKIP; }
    done
    [ -n "$READELF" ] || { log "SKIP: readelf is not installed"; return $SKIP; }
    with_lock fetch || return $SKIP
    # Debian 13's kernel package keeps its modules under /usr (merged /usr).
    MODULES=$CACHE/$KERNEL_NAME/lib/modules
    [ -d "$MODULES" ] || MODULES=$CACHE/$KERNEL_NAME/usr/lib/modules
    kver=$(find "$MODULES" -mindepth 1 -maxdepth 1 -printf '%f\n' 2> /dev/null | sort | head -n1)
    [ -n "$kver" ] || { log "no modules in the kernel package"; return 1; }
    log "kernel $kver (Debian $RELEASE)"
    mkdir -p "$WORK"
    WORK=$(cd "$WORK" && pwd)
    build_initramfs "$kver" ${files[@]+"${files[@]}"}
    patch_dtb "$kver"

    local append="console=ttyAMA0 rdinit=/init mem=512M panic=-1 cryptomgr.notests=1 quiet board.uinput=$uinput"
    local cmd=(qemu-system-arm -M highbank -m 1G -smp 1 -dtb "$WORK/highbank.dtb"
        -kernel "$CACHE/$KERNEL_NAME/boot/vmlinuz-$kver" -initrd "$WORK/initramfs.cpio.gz"
        -append "$append" -display none -monitor none -serial stdio -no-reboot)
    [ -z "$icount" ] || cmd+=(-icount "$icount")
    if [ -n "$window" ]; then
        cmd+=(-device "loader,file=$(cd "$(dirname "$window")" && pwd)/${window##*/},addr=0x20000000,force-raw=on")
    fi
    printf '%q ' "${cmd[@]}" > "$WORK/qemu-command.txt"
    echo >> "$WORK/qemu-command.txt"

    # The guest resets at its end and -no-reboot makes QEMU exit then; panic=-1
    # turns a kernel panic into the same. The timeout covers a hung guest.
    local console=$WORK/console.log start=$SECONDS
    : > "$console"
    QEMU_AUDIO_DRV=none timeout -k 5 "${BOARD_TIMEOUT:-150}" "${cmd[@]}" < /dev/null > "$console" 2> "$WORK/qemu.err" &
    local qpid=$!
    # Show the console as it comes, without the base64 of exported files.
    tail -n +1 -s 0.2 -f --pid=$qpid "$console" |
        awk '{ sub(/\r$/, "") } /^=+BOARD-FILE / { print; skip = 1; next } /^=+BOARD-END/ { skip = 0; next } !skip { print; fflush() }' &
    local tpid=$!
    local qrc=0
    wait "$qpid" || qrc=$?
    wait "$tpid" 2> /dev/null || true
    if [ -s "$WORK/qemu.err" ]; then sed 's/^/qemu: /' "$WORK/qemu.err" >&2; fi
    log "the board ran $((SECONDS - start)) s"

    # Files the guest exported: base64 between marker lines, with their md5sum.
    rm -rf "$WORK/out"
    mkdir -p "$WORK/out"
    tr -d '\r' < "$console" | awk -v out="$WORK/out" '
        /^=+BOARD-FILE / { name = $2; sum = $3; sub(/=+$/, "", sum); file = out "/" name ".b64"; print sum "  " out "/" name > (out "/md5sums"); next }
        /^=+BOARD-END=+$/ { close(file); file = ""; next }
        file != "" { print > file }'
    local b
    for b in "$WORK"/out/*.b64; do
        [ -e "$b" ] || continue
        base64 -d "$b" > "${b%.b64}" && rm "$b"
    done
    if [ -e "$WORK/out/md5sums" ] && ! md5sum --quiet -c "$WORK/out/md5sums" >&2; then
        log "an exported file came back damaged"
        return 1
    fi
    local rc
    rc=$(tr -d '\r' < "$console" | sed -n 's/^BOARD-EXIT=\([0-9]*\)$/\1/p' | tail -n1)
    if [ -z "$rc" ]; then
        [ "$qrc" = 124 ] && { log "timeout: the board did not finish in ${BOARD_TIMEOUT:-150} s"; return 124; }
        log "the guest reported no exit status (qemu status $qrc)"
        return 125
    fi
    return "$rc"
}

case ${1:-} in
    fetch)
        [ $# = 2 ] || { echo "usage: rig.sh fetch CACHE" >&2; exit 2; }
        mkdir -p "$2"
        CACHE=$(cd "$2" && pwd)
        kernel_setup
        with_lock fetch || exit $SKIP
        ;;
    boot)
        [ $# -ge 4 ] || { echo "usage: rig.sh boot CACHE WORK GUEST_SCRIPT [--window FILE] [--no-uinput] [--bare] [--icount OPTIONS] FILE..." >&2; exit 2; }
        mkdir -p "$2"
        CACHE=$(cd "$2" && pwd) WORK=$3 SCRIPT=$4
        shift 4
        kernel_setup
        boot "$@"
        ;;
    *)
        sed -n '3,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
        exit 2
        ;;
esac
