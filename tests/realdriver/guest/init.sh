#!/bin/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# PID 1 of the test guest: mounts what the drivers need, runs them in order with their output on
# the debug console, and powers off, which ends QEMU.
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
drive rdlines run
if [ "$rdboot" = console ]; then
    drive rdlines console
elif [ "$rdboot" = usb ]; then
    drive rdlines lines 8
    drive rdlines orphan 10
    drive rdusb replug
    # Last: the machine sleeps, with the adapter's driver keeping DTR.
    drive rdsleep usb
else
    drive rdlines lines 1
    drive rdlines orphan 3
    drive rdlines second
    drive rdlines flock
    drive rdlines absent
    drive rdexpose wire
    drive env PORT_COM2=sim PORT_SIM_LOG=/tmp/sim.log rdexpose sim
    # Last: the machine sleeps, which the scenarios before need not see.
    drive rdsleep
fi
echo "rd done" >&3
exec 3>&-
wait
poweroff -f
