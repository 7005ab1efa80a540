# SPDX-License-Identifier: MIT
# Guest script of board.png-bytes: the bundle's static glimmerbox and the Debian
# package's program, which loads Debian's LodePNG from /lib, write the same PNG
# bytes for the same frames: the real picture in the window at boot, the same at
# 1920x1080, and noise.
. ./testlib.sh

# same_png NAME [WINDOW]: NAME's frame (put into the window first from WINDOW)
# captured by both programs, byte for byte the same PNG
same_png() {
    if [ -n "${2:-}" ]; then ./board_window_load "$2" || return 1; fi
    for program in glimmerbox glimmerbox-debian; do
        /board/$program "/tmp/$program-$1.png" 2> "/tmp/$program-$1.err" ||
            { echo "$program failed:"; cat "/tmp/$program-$1.err"; return 1; }
    done
    echo "note: $(wc -c < "/tmp/glimmerbox-$1.png") bytes, md5 $(md5sum < "/tmp/glimmerbox-$1.png" | cut -d' ' -f1)"
    cmp "/tmp/glimmerbox-$1.png" "/tmp/glimmerbox-debian-$1.png"
}

# lodepng-library: the library's name, as the program needs it (from the host).
check "the Debian package's glimmerbox loads Debian's LodePNG" [ -e "/lib/$(cat lodepng-library)" ]
check "the wallpaper at 640x480: the same PNG from both" same_png wallpaper
check "the wallpaper at 1920x1080: the same PNG from both" same_png wallpaper-hd wallpaper-hd.win
check "1280x1024 of noise: the same PNG from both" same_png noise noise.win
finish
