#!/bin/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# PID 1 of the test guest: mounts what the drivers need, runs the boot's plan (rdboot=) in order
# with its output on the debug console, and powers off, which ends QEMU.
# First of all, off the console: on the console boot it is the UART under test, and whatever
# inherits it would hold the port open.
/bin/busybox mount -t devtmpfs dev /dev
exec </dev/null >/dev/null 2>&1
/bin/busybox mount -t proc proc /proc
/bin/busybox --install -s /bin
export PATH=/bin:/opt/palvrin/bin
export LD_LIBRARY_PATH=/opt/palvrin/lib
mount -t sysfs sys /sys
mkdir -p /run/lock /tmp
chmod 1777 /run/lock /tmp
# Serial devices as a distribution sets them: group dialout, which the ordinary user is in.
chgrp 20 /dev/ttyS*
chmod 660 /dev/ttyS*
export PORT_COM1=/dev/ttyS0 PORT_COM2=/dev/ttyS1 PORT_COM3=/dev/ttyS2 PORT_COM4=/dev/ttyS3

mkfifo /run/out
rdcon < /run/out &
rdcon=$!
exec 3>/run/out

drive() {
    "$@" >&3 2>&3
    echo "rd exit $* $?" >&3
}

echo "rd boot $rdboot" >&3
if [ "$rdboot" = usb ]; then
    # The adapter's driver and what it needs, in the order the host read from their
    # dependencies; then COM2 on the adapter's stable name, as a user maps it.
    for module in $(cat /opt/palvrin/modules/order); do
        insmod "/opt/palvrin/modules/$module" || echo "rd fatal insmod $module failed" >&3
    done
    link=$(rdusb link)
    if [ -e "$link" ]; then
        export PORT_COM2="$link"
    else
        echo "rd fatal no stable name for the adapter: $link" >&3
    fi
fi
case $rdboot in
acm | ch341 | cp210x | pl2303)
    # The dummy bus, the gadget on its device side and the drivers on its host side; usbmon
    # records every control transfer, on the guest's monotonic clock, as do the marks.
    for module in $(cat /opt/palvrin/modules/dummy.order); do
        insmod "/opt/palvrin/modules/$module" || echo "rd fatal insmod $module failed" >&3
    done
    mount -t debugfs none /sys/kernel/debug
    cat /sys/kernel/debug/usb/usbmon/0u >/tmp/usbmon &
    usbmon=$!
    export RD_MARK_LOG=/tmp/marks
    if node=$(gadget.sh "$rdboot" /tmp/model.log 2>&3); then
        export PORT_COM2="$node"
    else
        echo "$node" >&3
        plan=none # nothing to play the scenarios on
    fi
    ;;
esac
# The boot's scenarios, as the analyser's table lists them.
if [ "${plan:-}" != none ]; then
    while read -r command; do
        drive $command
    done <"/opt/palvrin/plan/$rdboot.plan"
fi
if [ -n "${usbmon:-}" ]; then
    usleep 100000 # the last transfers read
    kill -9 "$usbmon"
    if [ -f /run/model.pid ]; then kill "$(cat /run/model.pid)"; fi
    grep ' C[io]:' /tmp/usbmon | sed 's/^/rd usbmon /' >&3
    sed 's/^/rd mark /' /tmp/marks >&3
    if [ -s /tmp/model.log ]; then sed 's/^/rd model /' /tmp/model.log >&3; fi
fi
echo "rd done" >&3
exec 3>&-
wait "$rdcon" # the output written out; whatever else still runs (a device model) ends with us
poweroff -f
