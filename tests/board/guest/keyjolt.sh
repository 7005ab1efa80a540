# SPDX-License-Identifier: MIT
# Guest half of the board's keyjolt suite: the real binary against the kernel's
# own uinput, observed by an evdev reader (board_evwatch, started before keyjolt,
# attaches to the device as it appears) and by the console's keymap on /dev/tty1.
. ./testlib.sh

KJ=/board/keyjolt
NAME='Virtual Injector Keyboard'

(stty raw -echo; exec cat) < /dev/tty1 > /tmp/vt.all &
usleep 300000

# watch FILE [OPTION...]: an evdev reader for the next keyjolt device, its
# lines in FILE
watch() {
    file=$1
    shift
    ./board_evwatch watch "$@" "$NAME" > "$file" &
    watcher=$!
}

# events FILE: the events read, "type code value" a line
events() { awk '$1 == "EV" { print $2, $3, $4 }' "$1"; }

# wait_for FILE TEXT: until FILE has a line TEXT (at most 10 s)
wait_for() {
    n=0
    while ! grep -qx "$2" "$1" 2> /dev/null; do
        n=$((n + 1))
        [ $n -le 500 ] || { echo "no \"$2\" in $1"; return 1; }
        usleep 20000
    done
}

# events_ms FILE: "type code value ms" lines of the events as read
events_ms() { awk '$1 == "EV" { print $2, $3, $4, $5 }' "$1"; }

# gap FILE: milliseconds from the last event to the device's removal
gap() { awk '$1 == "EV" { t = $5 } $1 == "GONE" { printf "%d\n", $2 - t }' "$1"; }

# timeline WANT_FILE ARG...: keyjolt ARG... seen by a reader started first
timeline() {
    want=$1
    shift
    watch /tmp/ev.log
    usleep 100000
    "$KJ" "$@" > /tmp/kj.out 2> /tmp/kj.err
    status=$?
    wait $watcher
    cat /tmp/ev.log
    [ "$status" = 0 ] || { echo "status $status"; return 1; }
    if [ -s /tmp/kj.out ] || [ -s /tmp/kj.err ]; then echo "keyjolt printed something"; return 1; fi
    grep -q '^GONE .*No such device' /tmp/ev.log || { echo "the reader did not see the device go"; return 1; }
    events /tmp/ev.log > /tmp/ev.got
    same_file "$want" /tmp/ev.got
}

# The four timelines, as the kernel passes them on. It drops empty sync reports
# and, at the removal with Left Ctrl down, sends Ctrl's release itself, with a
# sync report of value 1.
text_hold() {
    timeline /tmp/want.ab ab || return 1
    echo "note: removed $(gap /tmp/ev.log) ms after b's release"
    [ "$(gap /tmp/ev.log)" -ge 49 ]
}
printf '1 30 1\n0 0 0\n1 30 0\n0 0 0\n1 48 1\n0 0 0\n1 48 0\n0 0 0\n' > /tmp/want.ab
check "keyjolt ab: a down, sync, a up, sync, b down, sync, b up, sync, 50 ms hold" text_hold

# A reader that takes 30 ms to get to its events once woken (a program busy
# drawing a frame) reads them all before the device goes.
late_reader() {
    watch /tmp/late.log --late 30
    usleep 100000
    "$KJ" ab
    status=$?
    wait $watcher
    cat /tmp/late.log
    events /tmp/late.log > /tmp/ev.got
    [ "$status" = 0 ] && same_file /tmp/want.ab /tmp/ev.got
}
check "a reader 30 ms late to its events gets all of keyjolt ab" late_reader

enter_pause() {
    timeline /tmp/want.an 'A\n' || return 1
    echo "note: removed $(gap /tmp/ev.log) ms after Enter's release"
    [ "$(gap /tmp/ev.log)" -ge 490 ]
}
printf '1 42 1\n0 0 0\n1 30 1\n0 0 0\n1 30 0\n0 0 0\n1 42 0\n0 0 0\n1 28 1\n0 0 0\n1 28 0\n0 0 0\n' > /tmp/want.an
check "keyjolt 'A\\n': Shift, A, Shift up, Enter, then at least 500 ms before removal" enter_pause

keycode_enter() {
    timeline /tmp/want.13 --keycode 13 || return 1
    echo "note: removed $(gap /tmp/ev.log) ms after the report"
    [ "$(gap /tmp/ev.log)" -ge 49 ]
}
printf '1 28 1\n1 28 0\n0 0 0\n' > /tmp/want.13
check "keyjolt --keycode 13: Enter down and up in one report, 50 ms hold" keycode_enter

ctrl_a() {
    timeline /tmp/want.17 --keycode 17 65 || return 1
    # the hold: from A's report to the release that the removal brings
    events_ms /tmp/ev.log | awk 'NR == 5 { t = $4 } NR == 6 { printf "%d\n", $4 - t }' > /tmp/hold
    echo "note: Ctrl released $(cat /tmp/hold) ms after A's report"
    [ "$(cat /tmp/hold)" -ge 49 ]
}
printf '1 29 1\n0 0 0\n1 30 1\n1 30 0\n0 0 0\n1 29 0\n0 0 1\n' > /tmp/want.17
check "keyjolt --keycode 17 65: Ctrl down, A down and up, the kernel releases Ctrl on removal" ctrl_a

# Bytes without a key are clicked as key code 0, which the device does not have:
# the kernel passes on neither them nor their sync reports.
printf '1 30 1\n0 0 0\n1 30 0\n0 0 0\n1 48 1\n0 0 0\n1 48 0\n0 0 0\n' > /tmp/want.a0b
check "a carriage return and a UTF-8 character between a and b reach no reader" \
    timeline /tmp/want.a0b "$(printf 'a\r\303\251b')"

# Left Shift as the modifier and as the key: the press of a key already down
# reaches no reader, its release does.
printf '1 42 1\n0 0 0\n1 42 0\n0 0 0\n' > /tmp/want.1616
check "keyjolt --keycode 16 16: the second Shift press is dropped, the release passes" \
    timeline /tmp/want.1616 --keycode 16 16

# ---- a second copy while the first pauses after Enter; the device list then ----
second_copy() {
    watch /tmp/ev.log
    usleep 100000
    "$KJ" 'x\ny' 2> /tmp/kj1.err &
    first=$!
    # the first copy pauses 500 ms after Enter's release
    wait_for /tmp/ev.log 'EV 1 28 0 .*' || return 1
    awk 'BEGIN { RS = "" } /Name="Virtual Injector Keyboard"/' /proc/bus/input/devices > /tmp/devices
    "$KJ" zz 2> /tmp/kj2.err
    second=$?
    wait $first
    first_status=$?
    wait $watcher
    cat /tmp/devices
    echo "note: second copy: $second, first copy: $first_status"
    printf '1 45 1\n0 0 0\n1 45 0\n0 0 0\n1 28 1\n0 0 0\n1 28 0\n0 0 0\n1 21 1\n0 0 0\n1 21 0\n0 0 0\n' > /tmp/want.lock
    events /tmp/ev.log > /tmp/ev.got
    [ "$second" = 255 ] && [ "$first_status" = 0 ] && [ ! -s /tmp/kj2.err ] &&
        same_file /tmp/want.lock /tmp/ev.got && [ -e /var/run/keyjolt.pid ]
}
check "a second copy during the first's Enter pause ends with 255, the first finishes" second_copy

listed() {
    cat /tmp/devices
    grep -qx 'I: Bus=0006 Vendor=0001 Product=0001 Version=0001' /tmp/devices &&
        grep -qx 'N: Name="Virtual Injector Keyboard"' /tmp/devices &&
        grep -qx 'B: EV=3' /tmp/devices &&
        grep -qx 'B: KEY=ffffffff ffffffff ffffffff fffffffe' /tmp/devices &&
        grep -q '^H: Handlers=.*kbd.*event[0-9]' /tmp/devices
}
check "/proc/bus/input/devices: bus 0006, ids 0001, keys 1 to 127, on kbd and evdev" listed

# ---- the console's keymap ----
# vt_read ... vt_done: what the console's keymap made of the keys in between, in
# /tmp/vt.txt. One reader holds /dev/tty1 in raw mode from the start of the
# suite on, so nothing typed waits unread in the console.
# vt_done waits until at least N bytes came (at most 5 s), and a little longer for
# any byte too many.
vt_read() { vt_before=$(wc -c < /tmp/vt.all); }
vt_done() {
    n=0
    while [ "$(wc -c < /tmp/vt.all)" -lt $((vt_before + $1)) ] && [ $n -lt 250 ]; do
        n=$((n + 1))
        usleep 20000
    done
    usleep 200000
    tail -c +$((vt_before + 1)) /tmp/vt.all > /tmp/vt.txt
}

all_printable() {
    awk 'BEGIN { for (i = 32; i < 127; i++) printf "%c", i }' > /tmp/printable
    vt_read
    "$KJ" "$(cat /tmp/printable)"
    status=$?
    vt_done 95
    [ "$status" = 0 ] && same_file /tmp/printable /tmp/vt.txt
}
check "all 95 printable ASCII characters typed in one run come back from the console" all_printable

ctrl_released() {
    vt_read
    "$KJ" --keycode 17 65 && "$KJ" b
    status=$?
    vt_done 2
    printf '\001b' > /tmp/want.vt
    [ "$status" = 0 ] && same_file /tmp/want.vt /tmp/vt.txt
}
check "Ctrl-A from key-code mode, then b: the console sees ^A and a plain b" ctrl_released

# ---- killed while typing ----
killed() {
    text=$(awk 'BEGIN { for (i = 0; i < 4000; i++) printf "%c", 65 + i % 26 }')
    watch /tmp/ev.log
    usleep 100000
    "$KJ" "$text" &
    kj=$!
    wait_for /tmp/ev.log 'EV 1 42 1 .*' || return 1
    # stop it where the device holds a key down, then kill it
    n=0
    while :; do
        kill -STOP $kj
        down=$(./board_evwatch keys "$NAME")
        [ "$down" != KEYS ] && break
        kill -CONT $kj
        n=$((n + 1))
        [ $n -le 200 ] || { echo "never saw a key down"; return 1; }
        usleep 2000
    done
    kill -KILL $kj
    wait $kj
    status=$?
    wait $watcher
    echo "note: held at the kill: $down; status $status"
    tail -n 6 /tmp/ev.log
    # every key's last event is its release
    events /tmp/ev.log | awk '$1 == 1 { last[$2] = $3 } END { for (k in last) if (last[k] != 0) { print "key " k " left down"; bad = 1 } exit bad }' &&
        [ "$status" = 137 ] && grep -q '^GONE' /tmp/ev.log
}
check "keyjolt killed with SIGKILL mid-text: the kernel releases every key it held" killed

no_argument() {
    rm -f /var/run/keyjolt.pid
    "$KJ" > /tmp/kj.out 2> /tmp/kj.err
    status=$?
    [ "$status" = 255 ] && [ -e /var/run/keyjolt.pid ] && [ ! -s /tmp/kj.out ] && [ ! -s /tmp/kj.err ]
}
check "no argument: status 255, silent, the lock file left behind" no_argument

# ---- without the uinput module ----
no_uinput() {
    rmmod uinput || return 1
    [ ! -e /dev/uinput ] || { echo "/dev/uinput still there"; return 1; }
    "$KJ" hi > /tmp/kj.out 2> /tmp/kj.err
    status=$?
    echo "keyjolt: failed to open uinput: No such file or directory" > /tmp/want.err
    [ "$status" = 1 ] && same_file /tmp/want.err /tmp/kj.err && [ ! -s /tmp/kj.out ]
}
check "without the uinput module: the open fails with its message, status 1" no_uinput

finish
