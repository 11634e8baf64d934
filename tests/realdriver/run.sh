#!/bin/bash
# Runs the line scenarios against Linux's own 8250 driver in a throwaway virtual machine and
# hands the UART's register-write trace to the analyser, which asserts on it.
#
#   run.sh --cache DIR --work DIR --guest DIR --library FILE --init FILE --analyser FILE
#          --ptyhold FILE [--qemu PROGRAM]
#
# The kernel and busybox come from Debian's packages, only downloaded and extracted, and are kept
# in the cache directory; the initramfs is built afresh on every run from the guest drivers and
# the library as just built.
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
    --qemu) qemu=$2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
for v in cache work guest library init analyser ptyhold; do
    [ -n "${!v:-}" ] || { echo "run.sh: --$v is required" >&2; exit 2; }
done

fail() {
    echo "realdriver: $*" >&2
    exit 1
}

command -v "$qemu" >/dev/null || fail "$qemu not found (Debian package qemu-system-x86)"
command -v cpio >/dev/null || fail "cpio not found (Debian package cpio)"
[ -f "$library" ] || fail "the serial-line library $library has not been built"

# The cloud kernel of the running release: the flavour's meta-package names it; if that changes,
# the newest versioned cloud image apt knows.
kernel_package() {
    local name
    name=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-cloud-amd64\)$/\1/p' | head -n 1)
    if [ -z "$name" ]; then
        name=$(apt-cache search --names-only '^linux-image-[0-9][^ ]*-cloud-amd64$' 2>/dev/null |
            awk '{ print $1 }' | sort -V | tail -n 1)
    fi
    echo "$name"
}

fetch() {
    mkdir -p "$cache"
    exec 9>"$cache/.lock"
    flock 9 # two runs at once share one download
    if [ -f "$cache/vmlinuz" ] && [ -x "$cache/busybox" ]; then
        echo "realdriver: cached kernel $(cat "$cache/kernel-package" 2>/dev/null) and busybox"
        return
    fi
    local kernel
    kernel=$(kernel_package)
    if [ -z "$kernel" ] && [ "$(id -u)" -eq 0 ]; then
        apt-get update -qq >/dev/null 2>&1 || true # a fresh machine may have no package lists
        kernel=$(kernel_package)
    fi
    [ -n "$kernel" ] || fail "no cloud kernel package known to apt (run apt-get update)"
    echo "realdriver: downloading $kernel and busybox-static"
    local tmp
    tmp=$(mktemp -d "$cache/fetch.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT # also when a step below fails
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
    (cd "$tmp" && apt-get download -q "${sandbox[@]}" "$kernel" busybox-static >/dev/null) ||
        fail "apt-get download $kernel busybox-static failed"
    mkdir "$tmp/x"
    for deb in "$tmp"/*.deb; do dpkg-deb -x "$deb" "$tmp/x"; done
    local image
    image=$(ls "$tmp"/x/boot/vmlinuz-* 2>/dev/null | head -n 1)
    [ -n "$image" ] || fail "$kernel holds no kernel image"
    [ -x "$tmp/x/bin/busybox" ] || fail "busybox-static holds no bin/busybox"
    cp "$tmp/x/bin/busybox" "$cache/busybox.new"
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
    mkdir -p "$root"/{bin,dev,proc,sys,run,tmp,etc,opt/palvrin/bin,opt/palvrin/lib}
    cp "$cache/busybox" "$root/bin/busybox"
    cp "$init" "$root/init"
    chmod 755 "$root/init"
    cp "$guest"/rdlines "$guest"/rdcon "$guest"/rdexpose "$root/opt/palvrin/bin/"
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
    local status=0
    "${priority[@]}" "$ptyhold" "$work/$name.wire" timeout "$boot_timeout" "$qemu" -machine pc -accel tcg -m 256M -smp 1 \
        -nodefaults -display none -no-reboot \
        -kernel "$cache/vmlinuz" -initrd "$work/initramfs.cpio" \
        -append "quiet panic=-1 8250.nr_uarts=4 rdboot=$name $extra" \
        -chardev serial,id=com2,path=@PTY@ -device isa-serial,chardev=com2,index=1 \
        -chardev "file,id=out,path=$work/$name.out" -device isa-debugcon,iobase=0xe9,chardev=out \
        -msg timestamp=on -trace serial_write -D "$work/$name.trace" \
        </dev/null >"$work/$name.qemu" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "realdriver: the $name boot ended with status $status (124: timed out)" >&2
        cat "$work/$name.qemu" >&2
    fi
}

analyse() {
    "$analyser" --main "$work/main.trace" "$work/main.out" \
        --console "$work/console.trace" "$work/console.out"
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
boot console "console=ttyS1"
status=0
analyse || status=$?
if [ "$status" -eq 3 ]; then
    # Nothing but time limits failed: a burst of load on the host does that, a fault in the
    # library does it again.
    echo "realdriver: only time limits failed; booting the main scenarios once more"
    boot main ""
    status=0
    analyse || status=$?
fi
[ "$status" -eq 0 ] || exit 1
