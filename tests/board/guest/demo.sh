# SPDX-License-Identifier: MIT
# Guest script of scripts/demo: one capture of the picture in the window, sent
# back to the host, and one line typed through the kernel's uinput, as the
# console received it.
(stty raw -echo; exec cat) < /dev/tty1 > /tmp/console.txt &
reader=$!
usleep 300000
cd /tmp || exit 1
echo "DEMO: \$ glimmerbox"
/board/glimmerbox 2>&1 | sed 's/^/DEMO:   /'
[ -s Tovrik_glimmerbox.png ] || { echo "DEMO: glimmerbox saved no picture"; exit 1; }
echo "DEMO: saved Tovrik_glimmerbox.png, $(wc -c < Tovrik_glimmerbox.png) bytes"
board-export Tovrik_glimmerbox.png
text=$(cat /board/demo-text)
echo "DEMO: \$ keyjolt '$text'"
/board/keyjolt "$text"
status=$?
usleep 300000
kill $reader
echo "DEMO: keyjolt ended with status $status; the console received:"
tr '\r' '\n' < /tmp/console.txt | sed 's/^/DEMO:   /'
[ "$status" = 0 ]
