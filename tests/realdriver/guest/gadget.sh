#!/bin/busybox sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Plays a USB serial adapter on the dummy bus, as the boot names it: a configfs gadget on
# dummy_hcd's device side, whose host side binds the kernel's own driver. CDC-ACM is the
# kernel's own function; the vendor chips are played through FunctionFS by rdmodel, which logs
# what it is asked. Prints the host's device node once the driver has made it; on failure a
# "rd fatal" line and the kernel's log of the bus.
#   gadget.sh acm|ch341|cp210x|pl2303 LOG
set -u
chip=$1
log=$2
fatal() {
    echo "rd fatal $*"
    dmesg | grep -iE 'usb|acm|ch341|cp210x|pl2303|gadget|dummy|ffs' | sed 's/^/rd dmesg /'
    exit 1
}
grep -q ' /sys/kernel/config ' /proc/mounts || mount -t configfs none /sys/kernel/config ||
    fatal "configfs cannot be mounted"
g=/sys/kernel/config/usb_gadget/rd
mkdir "$g" || fatal "no configfs gadget (libcomposite)"
mkdir "$g/strings/0x409" "$g/configs/c.1"
echo RD000002 >"$g/strings/0x409/serialnumber"
echo Palvrin >"$g/strings/0x409/manufacturer"
# Vendor and product as the driver's own table lists the chip.
case $chip in
acm) ids="0x1d6b 0x0104 0x0100" node=ttyACM0 ;;
ch341) ids="0x1a86 0x7523 0x0264" node=ttyUSB0 ;;
cp210x) ids="0x10c4 0xea60 0x0100" node=ttyUSB0 ;;
pl2303) ids="0x067b 0x2303 0x0300" node=ttyUSB0 ;; # bcdDevice 3.00 with USB 2.0: a PL2303TA
*) fatal "no such chip: $chip" ;;
esac
set -- $ids
echo "$1" >"$g/idVendor"
echo "$2" >"$g/idProduct"
echo "$3" >"$g/bcdDevice"
echo "$chip" >"$g/strings/0x409/product"
if [ "$chip" = acm ]; then
    mkdir "$g/functions/acm.rd" || fatal "no CDC-ACM function (usb_f_acm)"
    ln -s "$g/functions/acm.rd" "$g/configs/c.1/"
else
    mkdir "$g/functions/ffs.rd" || fatal "no FunctionFS function (usb_f_fs)"
    ln -s "$g/functions/ffs.rd" "$g/configs/c.1/"
    mkdir -p /dev/ffs
    mount -t functionfs rd /dev/ffs || fatal "FunctionFS cannot be mounted"
    rm -f /run/model.ready
    # Off the guest output, which must reach its end when the boot is done.
    rdmodel "$chip" /dev/ffs /run/model.ready >"$log" 2>&1 3>&- &
    echo $! >/run/model.pid
    i=0
    while [ ! -e /run/model.ready ]; do
        i=$((i + 1))
        [ $i -lt 500 ] || fatal "the $chip model never wrote its descriptors: $(cat "$log")"
        usleep 20000
    done
fi
echo dummy_udc.0 >"$g/UDC" || fatal "the gadget cannot be bound to dummy_udc.0"
i=0
while [ ! -e "/dev/$node" ]; do
    i=$((i + 1))
    [ $i -lt 1000 ] || fatal "the $chip driver made no /dev/$node"
    usleep 20000
done
chgrp 20 "/dev/$node"
chmod 660 "/dev/$node"
echo "/dev/$node"
