#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The emulated board: QEMU's highbank machine (Cortex-A9, RAM from physical 0)
# running Debian's own armhf kernel with its uinput and evdev modules, a static
# busybox, and our armhf binaries in an initramfs. The kernel keeps to the first
# 512 MiB (mem=512M), so the scaler window at 0x20000000 is memory that /dev/mem
# may map, and QEMU's loader puts a window image there before the kernel starts.
#
#   boot.sh CACHE WORK GUEST_SCRIPT [--window FILE] [--no-uinput] [--bare] [--icount OPTIONS] FILE...
#       boots once with FILE... in the guest's /board and GUEST_SCRIPT as
#       /board/test.sh; streams the console; files the guest sends with
#       board-export land in WORK/out; exit status is the guest script's
#       (125 when the guest reported none, 124 on timeout, 77 when a command
#       it runs is missing). The shared
#       libraries of a dynamic FILE go into the guest's /lib, unless --bare:
#       then a dynamic FILE is an error, and /lib holds only the kernel's
#       modules. WORK/initramfs.list lists the guest's files. --icount OPTIONS
#       gives QEMU -icount OPTIONS: the guest's clock counts instructions (a
#       deterministic clock for measurements). WORK/root and WORK/out are
#       made anew, and only when an earlier boot made them (the stamp
#       .made-by-boot, or only the files it listed): else, status 1 before
#       the boot, and their files stay.
#
# The board's files come from fetch.sh CACHE, which the caller runs first, once
# (both read BOARD_KERNEL, the release whose kernel boots). Environment:
# BOARD_TIMEOUT (seconds, default 150); BOARD_CPUS, the number of Cortex-A9
# cores (1 to 4, default 1).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/../../scripts/lib/dirs.sh"
log() { echo "board: $*" >&2; }
STAMP=.made-by-boot

# Where fetch.sh unpacked the kernel of RELEASE.
RELEASE=${BOARD_KERNEL:-$("$HERE/../../scripts/releases" own)}
KERNEL_NAME=$("$HERE/../../scripts/releases" kernel-dir "$RELEASE")

READELF=arm-linux-gnueabihf-readelf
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

# copy_in FILE DEST: FILE copied (following links), or a message that names it.
copy_in() {
    [ -e "$1" ] || { log "$1 is missing, which the board needs"; return 1; }
    cp -L "$1" "$2"
}

# out_list: the paths of WORK/out that an earlier boot wrote (./md5sums and
# the files it names), as find prints them.
out_list() {
    printf '%s\n' . ./md5sums
    [ ! -f "$WORK/out/md5sums" ] || sed 's|.*/|./|' "$WORK/out/md5sums"
}

# own_work_dirs: WORK/root and WORK/out are this script's to make anew.
own_work_dirs() {
    own_dir "$WORK/root" "$STAMP" "$WORK/initramfs.list" && own_dir "$WORK/out" "$STAMP" <(out_list)
}

build_initramfs() {
    local kver=$1 f
    shift
    ROOT=$WORK/root
    renew_dir "$ROOT" "$STAMP" "$WORK/initramfs.list"
    mkdir -p "$ROOT"/{bin,lib/modules,board,dev,proc,sys,tmp}
    # Debian 12's busybox-static has bin/busybox, Debian 13's usr/bin/busybox.
    local busybox=$CACHE/busybox/bin/busybox
    [ -e "$busybox" ] || busybox=$CACHE/busybox/usr/bin/busybox
    copy_in "$busybox" "$ROOT/bin/busybox"
    ln -s busybox "$ROOT/bin/sh"
    install -m 755 "$HERE/guest/init.sh" "$ROOT/init"
    install -m 755 "$HERE/guest/board-export" "$ROOT/bin/board-export"
    cp "$HERE/../common/testlib.sh" "$ROOT/board/"
    for m in drivers/input/evdev drivers/input/misc/uinput; do
        local src=$MODULES/$kver/kernel/$m
        if [ -e "$src.ko" ]; then cp "$src.ko" "$ROOT/lib/modules/"
        elif [ -e "$src.ko.xz" ]; then xz -dc "$src.ko.xz" > "$ROOT/lib/modules/${m##*/}.ko"
        else log "module $m missing in the kernel package"; return 1; fi
    done
    for f in "$@"; do
        copy_in "$f" "$ROOT/board/"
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
    (cd "$ROOT" && find . ! -path "./$STAMP" | LC_ALL=C sort > "$WORK/initramfs.list")
    (cd "$ROOT" && cpio -o -H newc -R 0:0 --quiet < "$WORK/initramfs.list" | gzip -1) > "$WORK/initramfs.cpio.gz"
}

# Debian's highbank tree, fixed for QEMU's model of the board: QEMU ticks the
# Cortex-A9 private timer at 100 MHz while Linux would derive another rate from
# the board's clock registers, and every sleep in the guest would stretch. With
# more than one core, the tree's CPU ids 0x900 to 0x903 become QEMU's MPIDRs 0
# to 3 (Linux starts no CPU whose id it cannot match), and the CPUs that QEMU
# does not have go.
patch_dtb() {
    local kver=$1 cpus=$2 dtb=$WORK/highbank.dtb i
    copy_in "$CACHE/$KERNEL_NAME/usr/lib/linux-image-$kver/highbank.dtb" "$dtb"
    fdtput -c "$dtb" /soc/twd-clk
    fdtput -t s "$dtb" /soc/twd-clk compatible fixed-clock
    fdtput -t x "$dtb" /soc/twd-clk '#clock-cells' 0
    fdtput -t u "$dtb" /soc/twd-clk clock-frequency 100000000
    fdtput -t x "$dtb" /soc/twd-clk phandle 100
    fdtput -t x "$dtb" /soc/timer@fff10600 clocks 100
    fdtput -t x "$dtb" /soc/watchdog@fff10620 clocks 100
    [ "$cpus" -gt 1 ] || return 0
    for i in 0 1 2 3; do
        if [ "$i" -lt "$cpus" ]; then
            fdtput -t x "$dtb" "/cpus/cpu@90$i" reg "$i"
        else
            fdtput -r "$dtb" "/cpus/cpu@90$i"
        fi
    done
}

# stop_board SIGNAL: ends the board (timeout passes the signal on to QEMU) and
# the console's reader, then this script by SIGNAL, as its caller expects.
stop_board() {
    kill -TERM "$qpid" ${tpid:+"$tpid"} 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
    trap - "$1"
    kill -"$1" $$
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
    # WORK/root and WORK/out are made anew by every boot: only ones that an
    # earlier boot made (with the stamp, or holding only the files it listed)
    # are removed.
    own_work_dirs || return 1
    # A missing tool: a failure in CI, a skip elsewhere (scripts/packages).
    "$HERE/../../scripts/packages" missing qemu-system-arm fdtput cpio "$READELF" >&2 || return $?
    [ -e "$CACHE/$KERNEL_NAME/.unpacked" ] ||
        { log "no kernel of Debian $RELEASE in $CACHE: run tests/board/fetch.sh $CACHE first"; return 1; }
    # Debian 13's kernel package keeps its modules under /usr (merged /usr).
    MODULES=$CACHE/$KERNEL_NAME/lib/modules
    [ -d "$MODULES" ] || MODULES=$CACHE/$KERNEL_NAME/usr/lib/modules
    kver=$(find "$MODULES" -mindepth 1 -maxdepth 1 -printf '%f\n' 2> /dev/null | sort | head -n1)
    [ -n "$kver" ] || { log "no modules in the kernel package"; return 1; }
    log "kernel $kver (Debian $RELEASE)"
    mkdir -p "$WORK"
    WORK=$(cd "$WORK" && pwd)
    build_initramfs "$kver" ${files[@]+"${files[@]}"}
    local cpus=${BOARD_CPUS:-1}
    case $cpus in
        [1-4]) ;;
        *) log "BOARD_CPUS=$cpus: the board has 1 to 4 cores"; return 1 ;;
    esac
    patch_dtb "$kver" "$cpus"
    [ -e "$CACHE/$KERNEL_NAME/boot/vmlinuz-$kver" ] ||
        { log "$CACHE/$KERNEL_NAME/boot/vmlinuz-$kver is missing, which the board needs"; return 1; }

    local append="console=ttyAMA0 rdinit=/init mem=512M panic=-1 cryptomgr.notests=1 quiet board.uinput=$uinput"
    local cmd=(qemu-system-arm -M highbank -m 1G -smp "$cpus" -dtb "$WORK/highbank.dtb"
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
    qpid=$! tpid=""
    # timeout runs QEMU in a process group of its own, which the terminal's
    # Ctrl-C does not reach: a signal that ends this script ends the board too.
    local sig
    for sig in INT TERM HUP; do trap "stop_board $sig" "$sig"; done
    # Show the console as it comes, without the base64 of exported files.
    tail -n +1 -s 0.2 -f --pid=$qpid "$console" |
        awk '{ sub(/\r$/, "") } /^=+BOARD-FILE / { print; skip = 1; next } /^=+BOARD-END/ { skip = 0; next } !skip { print; fflush() }' &
    tpid=$!
    local qrc=0
    wait "$qpid" || qrc=$?
    wait "$tpid" 2> /dev/null || true
    trap - INT TERM HUP
    if [ -s "$WORK/qemu.err" ]; then sed 's/^/qemu: /' "$WORK/qemu.err" >&2; fi
    log "the board ran $((SECONDS - start)) s"

    # Files the guest exported: base64 between marker lines, with their md5sum.
    renew_dir "$WORK/out" "$STAMP" <(out_list)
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

[ $# -ge 3 ] || { echo "usage: boot.sh CACHE WORK GUEST_SCRIPT [--window FILE] [--no-uinput] [--bare] [--icount OPTIONS] FILE..." >&2; exit 2; }
mkdir -p "$1"
CACHE=$(cd "$1" && pwd) WORK=$2 SCRIPT=$3
shift 3
boot "$@"
