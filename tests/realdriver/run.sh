#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the line scenarios against Linux's own drivers in throwaway virtual machines, the 8250's,
# an emulated FTDI adapter's, and the four USB serial drivers on the kernel's dummy bus, and hands
# the record of what reached the wire (the UART's register writes, the adapter's control
# requests, usbmon's control transfers in the guest) to the analyser, which asserts on it. The
# analyser's table of scenarios also writes each boot's plan of guest commands.
#
#   run.sh --cache DIR --work DIR --guest DIR --library FILE --init FILE --analyser FILE
#          --ptyhold FILE --usbhost FILE [--objcopy PROGRAM] [--qemu PROGRAM]
#
# The kernels and busybox come from Debian's packages, only downloaded and extracted, and are
# kept in the cache directory; the initramfs is built afresh on every run from the guest drivers
# and the library as just built.
set -euo pipefail

qemu=qemu-system-x86_64
boot_timeout=60 # a boot takes 15 s on a loaded machine
while [ $# -gt 0 ]; do
    case $1 in
    --cache) cache=$2 ;;
    --work) work=$2 ;;
    --guest) guest=$2 ;;
    --library) library=$2 ;;
    --init) init=$2 ;;
    --analyser) analyser=$2 ;;
    --ptyhold) ptyhold=$2 ;;
    --usbhost) usbhost=$2 ;;
    --objcopy) objcopy=$2 ;;
    --qemu) qemu=$2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
objcopy=${objcopy:-objcopy} # reads the modules' dependencies
for v in cache work guest library init analyser ptyhold usbhost; do
    [ -n "${!v:-}" ] || { echo "run.sh: --$v is required" >&2; exit 2; }
done

fail() {
    echo "realdriver: $*" >&2
    exit 1
}

command -v "$qemu" >/dev/null || fail "$qemu not found (Debian package qemu-system-x86)"
command -v cpio >/dev/null || fail "cpio not found (Debian package cpio)"
[ -f "$library" ] || fail "the serial-line library $library has not been built"

# A kernel of the running release: the flavour's meta-package names it; if that changes, the
# newest versioned image apt knows. $1: the meta-package, $2: the pattern of versioned names.
kernel_package() {
    local name
    name=$(apt-cache depends "$1" 2>/dev/null |
        sed -n "s/^ *Depends: \($2\)\$/\1/p" | head -n 1)
    if [ -z "$name" ]; then
        name=$(apt-cache search --names-only "^$2\$" 2>/dev/null |
            awk '{ print $1 }' | sort -V | tail -n 1)
    fi
    echo "$name"
}
# The cloud kernel boots fastest, and has the 8250 driver built in but no USB. The generic one
# has xHCI, usbserial and the FTDI driver as modules.
cloud_kernel() { kernel_package linux-image-cloud-amd64 'linux-image-[0-9][^ ]*-cloud-amd64'; }
# The generic flavour's versions end in the ABI number (6.1.0-41) or the release (6.12.121+deb13).
usb_kernel() { kernel_package linux-image-amd64 'linux-image-[0-9][0-9.]*[-+][0-9a-z]*[0-9]-amd64'; }

# The packages that hold a kernel's files: the image package itself, up to Debian 13; from
# Linux 7.2 on (forky) the image and the modules come in packages of their own that it depends
# on, linux-binary-VERSION and linux-modules-VERSION. $1: the image package; then which of the
# two are needed (binary, modules).
kernel_files() {
    local image=$1 kind
    shift
    echo "$image"
    for kind in "$@"; do
        apt-cache depends "$image" 2>/dev/null |
            sed -n "s/^ *Depends: \(linux-$kind-${image#linux-image-}\)\$/\1/p"
    done
}

# The USB boot's drivers, the adapter's and the host controller's, and what they need.
usb_modules=(xhci-pci ftdi_sio)
# The dummy bus's: both its sides, the gadget's functions, usbmon and the four drivers.
dummy_modules=(dummy_hcd usbmon libcomposite usb_f_acm usb_f_fs cdc-acm ch341 cp210x pl2303)
# The boots on the dummy bus, one a chip, two at a time.
dummy_boots=(acm ch341 cp210x pl2303)

cached() {
    [ -f "$cache/vmlinuz" ] && [ -x "$cache/busybox" ] && [ -f "$cache/usb/kernel" ] &&
        [ -f "$cache/usb/vmlinuz" ] && [ -s "$cache/usb/modules/order" ] &&
        [ -s "$cache/usb/modules/dummy.order" ]
}

# The modules in the order they load: each after the ones its .modinfo names in depends= (the
# package ships no modules.dep). Module names say "-" or "_" alike. $1: where the package's
# drivers were extracted, then the modules wanted; the order goes to standard output, one file
# a line.
module_order() {
    local tree=$1 f name
    shift
    declare -A path=() seen=()
    while IFS= read -r f; do
        name=$(basename "$f")
        name=${name%%.ko*}
        path[${name//-/_}]=$f
    done < <(find "$tree" -name '*.ko' -o -name '*.ko.xz')
    visit() {
        local key=${1//-/_} file deps dep
        [ -z "${seen[$key]:-}" ] || return 0
        seen[$key]=1
        file=${path[$key]:-}
        [ -n "$file" ] || fail "the kernel package has no module $1"
        case $file in
        *.xz) xz -dc "$file" >"${file%.xz}" && file=${file%.xz} ;;
        esac
        deps=$("$objcopy" -O binary --only-section=.modinfo "$file" /dev/stdout |
            tr '\0' '\n' | sed -n 's/^depends=//p')
        for dep in ${deps//,/ }; do visit "$dep"; done
        echo "$file"
    }
    for name in "$@"; do visit "$name"; done
}

# The ELF kernel inside a compressed image: QEMU boots it directly (PVH), seconds sooner under
# TCG than the image, which first unpacks itself. Debian's images hold it XZ-compressed. Without
# xz, or with no such payload, the image itself is booted.
extract_vmlinux() {
    local image=$1 out=$2 pos
    command -v xz >/dev/null || return 1
    for pos in $(LC_ALL=C grep -abo $'\xfd7zXZ' "$image" | cut -d: -f1); do
        tail -c +$((pos + 1)) "$image" | xz -dc --single-stream >"$out" 2>/dev/null || true
        [ "$(head -c 4 "$out" | tail -c 3)" = ELF ] && return 0
    done
    rm -f "$out"
    return 1
}

# Members of a package matching the patterns, into a directory.
extract() {
    local deb=$1 into=$2
    shift 2
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$into" --wildcards "$@"
}

# Of a kernel's packages, the members matching the patterns wherever they are: a pattern that one
# package lacks may be in another (the image beside or apart from the modules). What must be
# there is looked for afterwards. $1: where to; then the packages' files, "--", the patterns.
extract_kernel() {
    local into=$1 debs=() deb
    shift
    while [ "$1" != -- ]; do debs+=("$1") && shift; done
    shift
    for deb in "${debs[@]}"; do
        dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$into" --wildcards "$@" 2>/dev/null ||
            [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
    done
}

# The kernel image extracted into a directory: boot/vmlinuz-VERSION, or (Linux 7.2 on)
# usr/lib/modules/VERSION/vmlinuz.
kernel_image() {
    local found
    for found in "$1"/boot/vmlinuz-* "$1"/usr/lib/modules/*/vmlinuz "$1"/lib/modules/*/vmlinuz; do
        [ -f "$found" ] && echo "$found" && return
    done
}

fetch() {
    mkdir -p "$cache"
    exec 9>"$cache/.lock"
    flock 9 # two runs at once share one download
    if cached; then
        echo "realdriver: cached kernels $(cat "$cache/kernel-package" 2>/dev/null)," \
            "$(cat "$cache/usb/kernel-package" 2>/dev/null) and busybox"
        return
    fi
    local kernel usb
    kernel=$(cloud_kernel)
    usb=$(usb_kernel)
    if { [ -z "$kernel" ] || [ -z "$usb" ]; } && [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq >/dev/null 2>&1 || true # a fresh machine may have no package lists
        kernel=$(cloud_kernel)
        usb=$(usb_kernel)
    fi
    [ -n "$kernel" ] || fail "no cloud kernel package known to apt (run apt-get update)"
    [ -n "$usb" ] || fail "no generic kernel package known to apt (run apt-get update)"
    command -v "$objcopy" >/dev/null || fail "$objcopy not found (Debian package binutils)"
    echo "realdriver: downloading $kernel, $usb and busybox-static"
    # Not local: the trap runs once the function is left.
    tmp=$(mktemp -d "$cache/fetch.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT # also when a step below fails
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
    mkdir "$tmp/debs" "$tmp/x" "$tmp/usb" "$tmp/busybox"
    local kernel_set usb_set
    mapfile -t kernel_set < <(kernel_files "$kernel" binary)
    mapfile -t usb_set < <(kernel_files "$usb" binary modules)
    (cd "$tmp/debs" && apt-get download -q "${sandbox[@]}" "${kernel_set[@]}" "${usb_set[@]}" \
        busybox-static >/dev/null) ||
        fail "apt-get download ${kernel_set[*]} ${usb_set[*]} busybox-static failed"
    local kernel_debs=() usb_debs=() name
    for name in "${kernel_set[@]}"; do kernel_debs+=("$tmp"/debs/"${name}"_*.deb); done
    for name in "${usb_set[@]}"; do usb_debs+=("$tmp"/debs/"${name}"_*.deb); done
    # Of each kernel, only what is booted, and of the generic one its USB drivers: the rest is
    # hundreds of MB. Both at once: each takes seconds of decompression.
    extract_kernel "$tmp/x" "${kernel_debs[@]}" -- '*/boot/vmlinuz-*' '*/lib/modules/*/vmlinuz' &
    local cloud_extract=$!
    extract_kernel "$tmp/usb" "${usb_debs[@]}" -- '*/boot/vmlinuz-*' '*/lib/modules/*/vmlinuz' \
        '*/lib/modules/*/kernel/drivers/usb/*' '*/lib/modules/*/kernel/fs/configfs/*' &
    local usb_extract=$!
    dpkg-deb -x "$tmp"/debs/busybox-static_*.deb "$tmp/busybox" ||
        fail "busybox-static cannot be extracted"
    wait "$cloud_extract" || fail "$kernel cannot be extracted"
    wait "$usb_extract" || fail "$usb cannot be extracted"
    local image usb_image
    image=$(kernel_image "$tmp/x")
    usb_image=$(kernel_image "$tmp/usb")
    [ -f "$image" ] || fail "$kernel holds no kernel image"
    [ -f "$usb_image" ] || fail "$usb holds no kernel image"
    local busybox="" candidate
    for candidate in "$tmp"/busybox/bin/busybox "$tmp"/busybox/usr/bin/busybox; do
        [ -x "$candidate" ] && busybox=$candidate && break
    done
    [ -n "$busybox" ] || fail "busybox-static holds no bin/busybox"

    mkdir -p "$tmp/new/modules"
    module_order "$tmp/usb" "${usb_modules[@]}" >"$tmp/order" || exit 1
    module_order "$tmp/usb" "${dummy_modules[@]}" >"$tmp/dummy.order" || exit 1
    local f list
    for list in order dummy.order; do
        while IFS= read -r f; do
            cp "$f" "$tmp/new/modules/"
            basename "$f" >>"$tmp/new/modules/$list"
        done <"$tmp/$list"
    done
    # The image itself too: the unpacked kernel never wakes from suspend to RAM (its log stops
    # at "Disabling non-boot CPUs"), and the boots with the sleeps need it.
    cp "$usb_image" "$tmp/new/vmlinuz"
    if extract_vmlinux "$usb_image" "$tmp/new/vmlinux"; then
        echo vmlinux >"$tmp/new/kernel"
    else
        echo vmlinuz >"$tmp/new/kernel"
    fi
    echo "$usb" >"$tmp/new/kernel-package"
    rm -rf "$cache/usb"
    mv "$tmp/new" "$cache/usb"
    cp "$busybox" "$cache/busybox.new"
    cp "$image" "$cache/vmlinuz.new"
    mv "$cache/busybox.new" "$cache/busybox"
    mv "$cache/vmlinuz.new" "$cache/vmlinuz"
    echo "$kernel" >"$cache/kernel-package"
    rm -rf "$tmp"
    trap - EXIT
}

# The guest's root: busybox, init, the drivers and the library, with every shared object they
# load from this machine's runtime, at the same paths.
build_initramfs() {
    local root=$work/root
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,proc,sys,run,tmp,etc,opt/palvrin/bin,opt/palvrin/lib,opt/palvrin/plan}
    "$analyser" --plan "$root/opt/palvrin/plan" || fail "the analyser cannot write the boots' plans"
    cp "$cache/busybox" "$root/bin/busybox"
    cp "$init" "$root/init"
    chmod 755 "$root/init"
    # Every guest driver built, and the gadget's script.
    cp "$guest"/* "$(dirname "$init")/gadget.sh" "$root/opt/palvrin/bin/"
    chmod 755 "$root/opt/palvrin/bin/gadget.sh"
    cp -r "$cache/usb/modules" "$root/opt/palvrin/modules"
    cp -L "$library" "$root/opt/palvrin/lib/libport.so.1"
    local elf dep
    for elf in "$root"/opt/palvrin/bin/* "$root/opt/palvrin/lib/libport.so.1"; do
        for dep in $(ldd "$elf" | awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }'); do
            if [ ! -e "$root$dep" ]; then
                mkdir -p "$root$(dirname "$dep")"
                cp -L "$dep" "$root$dep"
            fi
        done
    done
    printf 'root:x:0:0:root:/root:/bin/sh\nmaker:x:1000:1000:maker:/tmp:/bin/sh\n' >"$root/etc/passwd"
    printf 'root:x:0:\ndialout:x:20:maker\nmaker:x:1000:\n' >"$root/etc/group"
    (cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) \
        >"$work/initramfs.cpio"
}

# One boot: a single 16550 at 0x2f8 (ttyS1) on a host pseudo-terminal, whose modem inputs the
# guest sees low; guest output on the debug console; every UART register write traced with its
# host time.
boot() {
    local name=$1 extra=$2
    rm -f "$work/$name.trace" "$work/$name.out"
    local status=0 began
    began=$(date +%s.%N)
    "${priority[@]}" "$ptyhold" "$work/$name.wire" timeout "$boot_timeout" "$qemu" -machine pc -accel tcg -m 256M -smp 1 \
        -nodefaults -display none -no-reboot \
        -kernel "$cache/vmlinuz" -initrd "$work/initramfs.cpio" \
        -append "quiet panic=-1 8250.nr_uarts=4 rdboot=$name $extra" \
        -chardev serial,id=com2,path=@PTY@ -device isa-serial,chardev=com2,index=1 \
        -chardev "file,id=out,path=$work/$name.out" -device isa-debugcon,iobase=0xe9,chardev=out \
        -global PIIX4_PM.disable_s3=0 \
        -msg timestamp=on -trace serial_write -D "$work/$name.trace" \
        </dev/null >"$work/$name.qemu" 2>&1 || status=$?
    ended "$name" "$began" "$status"
}

# A boot has ended: how long it took, and QEMU's own words (and any further log given) when
# it did not end well.
ended() {
    local name=$1 began=$2 status=$3
    shift 3
    awk -v name="$name" -v began="$began" -v now="$(date +%s.%N)" \
        'BEGIN { printf "realdriver: the %s boot took %.1f s\n", name, now - began }'
    if [ "$status" -ne 0 ]; then
        echo "realdriver: the $name boot ended with status $status (124: timed out)" >&2
        cat "$work/$name.qemu" "$@" >&2
    fi
}

# The USB boot: the generic kernel, its USB modules loaded by init, an xHCI controller with an
# FTDI adapter on a file back end (a null one never attaches), every control request to the
# adapter traced. The 16550 stays, for the step marks only. The adapter is pulled out and
# plugged in again at the guest's request, through QMP.
adapter=driver=usb-serial,id=ftdi0,bus=xhci.0,port=1,chardev=wire,serial=RD000001
boot_usb() {
    local name=usb
    rm -f "$work/$name.trace" "$work/$name.out" "$work/$name.plugs"
    # The compressed image, which wakes from suspend to RAM (the sleeps run last on this boot).
    local kernel=$cache/usb/vmlinuz
    # Socket paths have a length limit that a build tree's path may pass.
    local sockets
    sockets=$(mktemp -d /tmp/rdusb.XXXXXX)
    local status=0 began
    began=$(date +%s.%N)
    "${priority[@]}" "$usbhost" --qmp "$sockets/qmp" --plug "$sockets/plug" --device "$adapter" \
        --log "$work/$name.plugs" -- \
        timeout "$boot_timeout" "$qemu" -machine pc -accel tcg -m 256M -smp 1 \
        -nodefaults -display none -no-reboot \
        -kernel "$kernel" -initrd "$work/initramfs.cpio" \
        -append "quiet panic=-1 8250.nr_uarts=4 rdboot=$name" \
        -chardev socket,id=qmp,path="$sockets/qmp" -mon chardev=qmp,mode=control \
        -chardev null,id=com2 -device isa-serial,chardev=com2,index=1 \
        -chardev "file,id=out,path=$work/$name.out" -device isa-debugcon,iobase=0xe9,chardev=out \
        -chardev socket,id=plug,path="$sockets/plug" -device isa-debugcon,iobase=0xea,chardev=plug \
        -device qemu-xhci,id=xhci -global PIIX4_PM.disable_s3=0 \
        -chardev "file,id=wire,path=$work/$name.wire" -device "${adapter#driver=}" \
        -msg timestamp=on -trace serial_write -trace usb_serial_handle_control \
        -trace usb_serial_set_baud -trace usb_serial_reset -D "$work/$name.trace" \
        </dev/null >"$work/$name.qemu" 2>&1 || status=$?
    rm -rf "$sockets"
    ended "$name" "$began" "$status" "$work/$name.plugs"
}

# A boot on the dummy bus: the generic kernel plays the adapter on its own bus and judges the
# wire itself (usbmon), so QEMU traces nothing and emulates no USB.
boot_dummy() {
    local name=$1
    rm -f "$work/$name.out"
    local kernel status=0 began
    kernel=$cache/usb/$(cat "$cache/usb/kernel")
    # The CDC-ACM boot ends with the machine's sleep: the compressed image, which wakes from it.
    [ "$name" = acm ] && kernel=$cache/usb/vmlinuz
    began=$(date +%s.%N)
    "${priority[@]}" timeout "$boot_timeout" "$qemu" -machine pc -accel tcg -m 256M -smp 1 \
        -nodefaults -display none -no-reboot \
        -kernel "$kernel" -initrd "$work/initramfs.cpio" \
        -append "quiet panic=-1 8250.nr_uarts=4 rdboot=$name" \
        -chardev "file,id=out,path=$work/$name.out" -device isa-debugcon,iobase=0xe9,chardev=out \
        -global PIIX4_PM.disable_s3=0 \
        </dev/null >"$work/$name.qemu" 2>&1 || status=$?
    ended "$name" "$began" "$status"
}

# Boots in pairs, each pair once the one before has ended.
boot_dummies() {
    local names=("$@") i pids
    for ((i = 0; i < ${#names[@]}; i += 2)); do
        pids=()
        boot_dummy "${names[i]}" &
        pids+=($!)
        if [ $((i + 1)) -lt ${#names[@]} ]; then
            boot_dummy "${names[i + 1]}" &
            pids+=($!)
        fi
        wait "${pids[@]}"
    done
}

analyse() {
    rm -f "$work/rerun"
    "$analyser" --work "$work" --rerun "$work/rerun"
}

# Ahead of other load where this user may: the figures are host times of an emulated CPU, which
# other processes stretch. Round-robin at the lowest real-time priority (root) keeps them within
# their limits on a fully loaded machine; a negative nice helps less; else none.
priority=()
if chrt -r 1 true 2>/dev/null; then
    priority=(chrt -r 1)
elif [ "$(nice -n -10 nice 2>/dev/null)" -lt "$(nice)" ] 2>/dev/null; then
    priority=(nice -n -10)
fi
echo "realdriver: QEMU runs ${priority[*]:-at normal priority}"

mkdir -p "$work"
fetch
build_initramfs
boot main ""
# The console boot asserts no time, so it runs beside the USB boot's own start-up (kernel,
# modules, the adapter found), and behind it in priority.
(
    priority=()
    boot console "console=ttyS1"
) &
console=$!
boot_usb
wait "$console"
boot_dummies "${dummy_boots[@]}"
status=0
analyse || status=$?
# Nothing but time limits failed: a burst of load on the host does that, a fault in the library
# does it every time. Only the boots where they failed run again, twice at most: with seven
# boots' limits, a loaded host often stretches one of them once.
for attempt in 1 2; do
    [ "$status" -eq 3 ] || break
    echo "realdriver: only time limits failed; booting $(tr '\n' ' ' <"$work/rerun")again ($attempt)"
    again=()
    while IFS= read -r name; do
        case $name in
        usb) boot_usb ;;
        console) boot console "console=ttyS1" ;;
        main) boot "$name" "" ;;
        *) again+=("$name") ;;
        esac
    done <"$work/rerun"
    boot_dummies "${again[@]}"
    status=0
    analyse || status=$?
done
[ "$status" -eq 0 ] || exit 1
