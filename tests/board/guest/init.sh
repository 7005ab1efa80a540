#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# /init of the emulated board: mounts what the tests need, loads the input
# modules (uinput only when the kernel command line has board.uinput=1), runs
# /board/test.sh and resets the board, which ends QEMU.
/bin/busybox mkdir -p /proc /sys /dev /tmp /sbin /usr/bin /usr/sbin /var/run
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t sysfs sysfs /sys
# Debian's kernel does not mount devtmpfs by itself.
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
# Only warnings and worse from the kernel, so they rarely cut into the tests' output.
dmesg -n 1
insmod /lib/modules/evdev.ko || echo "BOARD: insmod evdev failed"
if grep -q 'board.uinput=1' /proc/cmdline; then
    insmod /lib/modules/uinput.ko || echo "BOARD: insmod uinput failed"
fi
echo "BOARD-READY uptime=$(cut -d' ' -f1 /proc/uptime) processors=$(grep -c '^processor' /proc/cpuinfo)"
cd /board || exit 1
sh ./test.sh
rc=$?
# on a line of its own, whatever the script left unfinished
echo
echo "BOARD-EXIT=$rc"
sync
# With -no-reboot QEMU exits on the reset.
reboot -f
sleep 5
poweroff -f
