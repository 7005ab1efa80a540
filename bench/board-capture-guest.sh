# SPDX-License-Identifier: MIT
# Guest half of bench/board-capture.sh: each program in /board captures the
# frame in the window RUNS times; prints "BENCH" lines with the program, its
# times in guest seconds (from /proc/uptime) and their median, its median's
# ratio to the Debian package's program, and whether its PNG is the Debian
# package's byte for byte.
runs=$(cat /board/runs)
cd /tmp || exit 1
# Hundredths of a second since boot ("0.29" is 29, not an octal "029").
uptime_cs() { read -r up _ < /proc/uptime; echo $((${up%.*} * 100 + 1${up#*.} - 100)); }
for program in /board/debian-library /board/static-*; do
    name=${program##*/}
    times=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(uptime_cs)
        "$program" "$name.png" 2> "$name.err" || { echo "BENCH $name failed:"; cat "$name.err"; exit 1; }
        times="$times $(($(uptime_cs) - start))"
        i=$((i + 1))
    done
    median=$(printf '%s\n' $times | sort -n | sed -n "$(((runs + 1) / 2))p")
    [ "$name" = debian-library ] && base=$median
    cmp -s "$name.png" debian-library.png && same="same PNG" || { same="PNG DIFFERS"; status=1; }
    printf 'BENCH %-24s' "$name"
    for t in $times; do printf ' %d.%02d' $((t / 100)) $((t % 100)); done
    ratio=$((median * 1000 / base))
    printf '  median %d.%02d s  ratio %d.%03d  %s\n' $((median / 100)) $((median % 100)) \
        $((ratio / 1000)) $((ratio % 1000)) "$same"
done
exit "${status:-0}"
