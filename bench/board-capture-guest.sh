# SPDX-License-Identifier: MIT
# Guest half of bench/board-capture.sh: RUNS round-robin rounds, in each of
# which every program in /board captures the frame in the window once; prints
# "BENCH" lines with the program, its times in guest seconds (the kernel's
# clock in /proc/timer_list, to the microsecond) and their median, its median's
# ratio to the Debian package's program, and whether its PNG is the Debian
# package's byte for byte.
runs=$(cat /board/runs)
cd /tmp || exit 1
programs="/board/debian-library $(echo /board/static-*)"
# Microseconds since boot.
now_us() { sed -n 's/^now at \([0-9]*\) nsecs$/\1/p; /^now at/q' /proc/timer_list | sed 's/...$//'; }
round=0
while [ "$round" -lt "$runs" ]; do
    n=0
    for program in $programs; do
        name=${program##*/}
        start=$(now_us)
        "$program" "$name.png" 2> "$name.err" || { echo "BENCH $name failed:"; cat "$name.err"; exit 1; }
        eval "times_$n=\"\$times_$n $(($(now_us) - start))\""
        n=$((n + 1))
    done
    round=$((round + 1))
done
n=0
for program in $programs; do
    name=${program##*/}
    times="" && eval "times=\$times_$n"
    n=$((n + 1))
    median=$(printf '%s\n' $times | sort -n | sed -n "$(((runs + 1) / 2))p")
    [ "$name" = debian-library ] && base=$median
    cmp -s "$name.png" debian-library.png && same="same PNG" || { same="PNG DIFFERS"; status=1; }
    printf 'BENCH %-16s' "$name"
    for t in $times; do printf ' %d.%06d' $((t / 1000000)) $((t % 1000000)); done
    ratio=$((median * 10000 / base))
    printf '  median %d.%06d s  ratio %d.%04d  %s\n' $((median / 1000000)) $((median % 1000000)) \
        $((ratio / 10000)) $((ratio % 10000)) "$same"
done
exit "${status:-0}"
