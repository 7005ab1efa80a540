# SPDX-License-Identifier: MIT
# Guest half of the board's glimmerbox suite: the real binary against the real
# /dev/mem of the board, whose window holds the wallpaper frame at boot; the
# other frames are put into the window in turn by board_window_load. PNGs that
# the host decodes are sent back with board-export.
. ./testlib.sh

GB=/board/glimmerbox
CREDIT='glimmerbox: saves the frame that the video scaler is showing as a PNG picture'
REFUSED="some problem with the tovrik scalar, maybe this core doesn't support it"

# run DIR ARG...: glimmerbox in a fresh directory DIR; standard output, standard
# error and the exit status go to DIR.out, DIR.err and DIR.status.
run() {
    dir=$1
    shift
    rm -rf "$dir" "$dir".out "$dir".err "$dir".status
    mkdir -p "$dir"
    (cd "$dir" && "$GB" "$@" > "$dir".out 2> "$dir".err)
    echo $? > "$dir".status
}

# expect STATUS DIR: the status, and standard error exactly as in /tmp/want.err
expect() {
    [ "$(cat "$2".status)" = "$1" ] || { echo "status $(cat "$2".status), expected $1"; cat "$2".err; return 1; }
    same_file /tmp/want.err "$2".err
}

# The standard error of a good capture: output-name line (if any), dump, image
# line, credit banner and version.
#   good_err NAME|"" DUMP WIDTH HEIGHT LINE HEADER
good_err() {
    [ -n "$1" ] && printf 'output name: %s\n' "$1"
    printf ' 1: %s\nImage: Width=%s Height=%s  Line=%s  Header=%s\n' "$2" "$3" "$4" "$5" "$6"
    printf '\n%s\n\nVersion Glimmerbox190509\n\n' "$CREDIT"
}

# ---- the wallpaper, loaded into the window at boot ----
WALL_DUMP='01 01 00 10   A5 5A 02 80   01 E0 07 80   C0 FF EE 42'

to_file() {
    run /tmp/file wallpaper.png
    good_err wallpaper.png "$WALL_DUMP" 640 480 1920 16 > /tmp/want.err
    expect 0 /tmp/file && [ ! -s /tmp/file.out ] && [ -s /tmp/file/wallpaper.png ]
}
check "a 640x480 wallpaper to a file: messages, status 0, nothing on standard output" to_file

to_stdout() {
    run /tmp/stdout -
    good_err - "$WALL_DUMP" 640 480 1920 16 > /tmp/want.err
    expect 0 /tmp/stdout && [ -z "$(ls /tmp/stdout)" ] &&
        same_file /tmp/file/wallpaper.png /tmp/stdout.out
}
check "the same to standard output: the same PNG there and nothing else" to_stdout

default_name() {
    run /tmp/default
    good_err "" "$WALL_DUMP" 640 480 1920 16 > /tmp/want.err
    expect 0 /tmp/default && same_file /tmp/file/wallpaper.png /tmp/default/Tovrik_glimmerbox.png
}
check "no argument: Tovrik_glimmerbox.png in the working directory, no output-name line" default_name

# On the board an unaligned load from the uncached window traps; this emulator
# does not fault there, but the kernel still counts any fix-up it makes.
no_fixups() {
    cat /proc/cpu/alignment > /tmp/alignment.before
    run /tmp/aligned aligned.png
    cat /proc/cpu/alignment > /tmp/alignment.after
    sed -n 's/^User:[[:space:]]*/note: user alignment fix-ups so far: /p' /tmp/alignment.after
    [ "$(cat /tmp/aligned.status)" = 0 ] && same_file /tmp/alignment.before /tmp/alignment.after
}
check "a capture leaves the counters of /proc/cpu/alignment unchanged" no_fixups
cp /tmp/file/wallpaper.png /tmp/wallpaper.png
board-export /tmp/wallpaper.png

# ---- synthetic frames, written into the window from here ----
# capture_frame WINDOW DUMP WIDTH HEIGHT LINE HEADER: good capture of WINDOW,
# whose PNG goes back to the host as WINDOW.png
capture_frame() {
    ./board_window_load "$1.win" || return 1
    run "/tmp/$1" "$1.png"
    good_err "$1.png" "$2" "$3" "$4" "$5" "$6" > /tmp/want.err
    expect 0 "/tmp/$1" && cp "/tmp/$1/$1.png" "/tmp/$1.png" && board-export "/tmp/$1.png"
}
check "the wallpaper at 1920x1080, 6220816 of the window's 6291456 bytes" \
    capture_frame wallpaper-hd '01 01 00 10   A5 5A 07 80   04 38 16 80   C0 FF EE 42' 1920 1080 5760 16
check "rows padded to 1003 bytes behind a 40-byte header" \
    capture_frame padded '01 01 00 28   A5 5A 01 4D   00 D9 03 EB   C0 FF EE 42' 333 217 1003 40
check "a picture of two pixels in one row" \
    capture_frame tiny '01 01 00 10   A5 5A 00 02   00 01 00 06   C0 FF EE 42' 2 1 6 16
check "a picture whose last byte is the window's last byte" \
    capture_frame edge '01 01 00 10   A5 5A 05 50   06 00 10 00   C0 FF EE 42' 1360 1536 4096 16

# ---- refused frames: no PNG, an existing file untouched ----
# refused WINDOW DIR LINES...: the window refused with exactly these lines
refused() {
    win=$1 dir=$2
    shift 2
    ./board_window_load "$win.win" || return 1
    rm -rf "$dir" && mkdir -p "$dir" && echo keep > "$dir/kept.png"
    (cd "$dir" && "$GB" kept.png > "$dir".out 2> "$dir".err)
    echo $? > "$dir".status
    { echo "output name: kept.png"; for l in "$@"; do echo "$l"; done; } > /tmp/want.err
    expect 1 "$dir" && [ "$(cat "$dir/kept.png")" = keep ] && [ ! -s "$dir".out ] &&
        [ "$(ls "$dir")" = kept.png ]
}
check "markers 01 02 are refused" refused marker12 /tmp/m12 \
    ' 1: 01 02 00 10   A5 5A 00 04   00 04 00 0C   C0 FF EE 42' problem "$REFUSED"
check "markers 00 01 are refused" refused marker01 /tmp/m01 \
    ' 1: 00 01 00 10   A5 5A 00 04   00 04 00 0C   C0 FF EE 42' problem "$REFUSED"
check "a picture one byte longer than the window is refused" refused over /tmp/over \
    ' 1: 01 01 00 11   A5 5A 05 50   06 00 10 00   C0 FF EE 42' \
    'Image: Width=1360 Height=1536  Line=4096  Header=17' \
    'problem: the picture reaches past the end of the scaler window' "$REFUSED"

refused_stdout() {
    ./board_window_load marker12.win || return 1
    run /tmp/m12out -
    printf 'output name: -\n 1: 01 02 00 10   A5 5A 00 04   00 04 00 0C   C0 FF EE 42\nproblem\n%s\n' \
        "$REFUSED" > /tmp/want.err
    expect 1 /tmp/m12out && [ ! -s /tmp/m12out.out ]
}
check "a refused frame in standard-output mode writes nothing there" refused_stdout

no_device() {
    ./board_window_load tiny.win || return 1
    mv /dev/mem /dev/mem.away || return 1
    run /tmp/nomem nomem.png
    mv /dev/mem.away /dev/mem
    printf 'output name: nomem.png\nproblem MAP_FAILED\n%s\n' "$REFUSED" > /tmp/want.err
    expect 1 /tmp/nomem && [ -z "$(ls /tmp/nomem)" ]
}
check "without /dev/mem: problem MAP_FAILED, status 1, no file" no_device

finish
