#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The emulated board's files: Debian's armhf kernel package (its kernel, the
# highbank tree and the uinput and evdev modules), a static busybox and a
# wallpaper for the window, downloaded (apt-get download) and unpacked into
# CACHE once. boot.sh boots the board from them.
#
#   fetch.sh CACHE
#       exit status 77 when they cannot be had (but see CI below)
#
# CACHE holds, each with the .deb it came from in .unpacked (the mark of a
# directory this script made, and the only ones it removes): busybox/,
# artwork/ and the kernel, in the directory that scripts/releases kernel-dir
# names (kernel/ for this machine's release, kernel-RELEASE/ for another's).
#
# Environment: BOARD_KERNEL, the Debian release whose armmp kernel the board
# boots (one of scripts/releases board-kernels; default this machine's
# release, whose kernel comes through this machine's apt; another release's through
# scripts/own-apt's configuration in CACHE/apt-RELEASE); BOARD_KERNEL_PKG (the
# versioned kernel package; default what linux-image-armmp:armhf depends on).
# In CI (CI=true) the board must boot: a file of this machine's own release
# that cannot be had is a failure (exit status 1), and so is a mirror out of
# reach; only another release's kernel that the mirror lacks may be skipped.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$HERE/../../scripts/lib/dirs.sh"
. "$HERE/../../scripts/lib/skip.sh"
log() { echo "board: $*" >&2; }
SKIP=77

# kernel_setup: where the kernel package of RELEASE (BOARD_KERNEL) is kept and
# unpacked, and the apt-get and apt-cache that fetch it: this machine's for its
# own release.
kernel_setup() {
    HOST_RELEASE=$("$HERE/../../scripts/releases" own)
    RELEASE=${BOARD_KERNEL:-$HOST_RELEASE}
    KERNEL_NAME=$("$HERE/../../scripts/releases" kernel-dir "$RELEASE")
    KERNEL_DEBS=debs${KERNEL_NAME#kernel}
    if [ "$RELEASE" = "$HOST_RELEASE" ]; then
        APT_GET=(apt-get) APT_CACHE=(apt-cache)
    else
        APT_GET=("$HERE/../../scripts/own-apt" "$CACHE/apt-$RELEASE" "$RELEASE" deb apt-get)
        APT_CACHE=("$HERE/../../scripts/own-apt" "$CACHE/apt-$RELEASE" "$RELEASE" deb apt-cache)
    fi
}

# unavailable own|other|mirror MESSAGE: a file of the board that cannot be
# had: a skip (status 1), or a failure (status 2) where cannot_run decides so.
# In CI only another release's kernel that its mirror lacks may skip; one of
# this machine's release, or another's whose mirror cannot be reached, fails.
unavailable() {
    local allowed=() status=0
    [ "$1" != other ] || allowed=(--may-skip-in-ci)
    cannot_run "${allowed[@]}" "$2" >&2 || status=$?
    [ "$status" = 77 ] && return 1
    return 2
}

# reach_of LOG: mirror when scripts/own-apt's output in LOG says the mirror
# cannot be reached, else other.
reach_of() { if grep -q 'cannot be reached' "$1" 2> /dev/null; then echo mirror; else echo other; fi; }

# fetch_one NAME PACKAGE [DEBS]: the .deb of PACKAGE in CACHE/DEBS (default
# CACHE/debs), unpacked in CACHE/NAME; through APT_GET for the kernel's DEBS
fetch_one() {
    local name=$1 pkg=$2 debs=$CACHE/${3:-debs} base deb
    local get=(apt-get) whose=own
    [ "${3:-debs}" = debs ] || { get=("${APT_GET[@]}"); whose=other; }
    mkdir -p "$debs"
    base=${pkg%%:*}
    deb=$(find "$debs" -maxdepth 1 -name "${base}_*.deb" | sort | tail -n1)
    if [ -z "$deb" ]; then
        if ! (cd "$debs" && "${get[@]}" download "$pkg" > apt.log 2>&1); then
            sed 's/^/  /' "$debs/apt.log" >&2
            [ "$whose" = own ] || whose=$(reach_of "$debs/apt.log")
            unavailable "$whose" "cannot download $pkg"
            return
        fi
        deb=$(find "$debs" -maxdepth 1 -name "${base}_*.deb" | sort | tail -n1)
        [ -n "$deb" ] || { unavailable "$whose" "apt-get download $pkg left no .deb"; return; }
    fi
    if [ ! -e "$CACHE/$name/.unpacked" ] || [ "$(cat "$CACHE/$name/.unpacked")" != "${deb##*/}" ]; then
        # .unpacked, empty until the unpacking is done, marks the directory
        # as this script's: a directory without it that holds files stays.
        renew_dir "$CACHE/$name" .unpacked || return 2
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
            unavailable "$(reach_of "$CACHE/apt-cache-$RELEASE.err")" \
                "the armmp kernel of Debian's $RELEASE cannot be had (apt status $status)"
            return
        elif [ -z "$kpkg" ]; then
            unavailable own "apt-cache does not know linux-image-armmp:armhf (armhf architecture added and apt-get update run? scripts/bootstrap does both)"
            return
        fi
    fi
    fetch_one "$KERNEL_NAME" "$kpkg:armhf" "$KERNEL_DEBS" || return
    fetch_one busybox busybox-static:armhf || return
    # A real picture for the window: a boot-menu wallpaper that Debian ships.
    fetch_one artwork desktop-base || return
}

# with_lock CMD...: serialise the fetches of suites that share one cache
with_lock() {
    mkdir -p "$CACHE"
    (
        flock 9
        "$@"
    ) 9> "$CACHE/.lock"
}

[ $# = 1 ] || { echo "usage: fetch.sh CACHE" >&2; exit 2; }
mkdir -p "$1"
CACHE=$(cd "$1" && pwd)
kernel_setup
status=0
with_lock fetch || status=$?
case $status in
    0) ;;
    1) exit $SKIP ;;
    *) exit 1 ;;
esac
