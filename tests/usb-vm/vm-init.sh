#!/bin/busybox sh
# /init of the test VM: puts the simulated bootloader on a USB gadget (dummy_hcd and
# FunctionFS, so the host side is the kernel's real USB stack), runs pindrel-cli and the
# benchmark against it, and reports each check as a "PINDREL-VM:" line on the serial console.
# qemu always exits 0; run-usb-vm.sh reads these lines.

/bin/busybox mkdir -p /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
export PATH=/usr/bin:/bin:/usr/sbin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp

mark() { echo "PINDREL-VM: $*"; }
mark "init $(cut -d' ' -f1 /proc/uptime)"
PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); mark "PASS $*"; }
fail() { FAILED=$((FAILED + 1)); mark "FAIL $*"; }
finish() {
    mark "DONE passed=$PASSED failed=$FAILED"
    sync
    poweroff -f
}
# Shows a file on the console, indented, for failures and for the record.
show() { sed 's/^/    /' "$1"; }

# wait_for TENTHS COMMAND...: polls every 0.1 s.
wait_for() {
    n=$1
    shift
    while [ "$n" -gt 0 ]; do
        "$@" && return 0
        usleep 100000
        n=$((n - 1))
    done
    return 1
}

step_modules() {
    # The modules ship without modules.dep, so they go in by hand, in dependency order.
    for m in configfs usb-common usbcore udc-core libcomposite dummy_hcd usb_f_fs; do
        insmod /lib/modules/$m.ko || { fail "modules: insmod $m"; return 1; }
    done
    mount -t configfs none /sys/kernel/config || { fail "modules: configfs"; return 1; }
    pass "modules"
}

G=/sys/kernel/config/usb_gadget/pindrel
setup_gadget() {
    mkdir $G || return 1
    echo 0x04d8 > $G/idVendor
    echo 0xff0b > $G/idProduct
    # dummy_hcd connects at high speed unless told otherwise; the bootloader is full speed.
    echo full-speed > $G/max_speed
    mkdir $G/strings/0x409
    echo Pindrel > $G/strings/0x409/manufacturer
    echo "Simulated bootloader" > $G/strings/0x409/product
    mkdir $G/configs/c.1
    mkdir $G/functions/ffs.filler $G/functions/ffs.boot
    # Bound in this order: the filler takes the OUT endpoints in front of the bootloader's.
    ln -s $G/functions/ffs.filler $G/configs/c.1/ || return 1
    ln -s $G/functions/ffs.boot $G/configs/c.1/ || return 1
    mkdir -p /dev/ffs-filler /dev/ffs-boot
    mount -t functionfs filler /dev/ffs-filler || return 1
    mount -t functionfs boot /dev/ffs-boot || return 1
}

DEV=
find_device() {
    DEV=
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/idVendor" ] || continue
        if [ "$(cat "$d/idVendor" 2> /dev/null)" = 04d8 ] && [ "$(cat "$d/idProduct" 2> /dev/null)" = ff0b ]; then
            DEV=$d
            NODE=$(printf '/dev/bus/usb/%03d/%03d' "$(cat "$d/busnum")" "$(cat "$d/devnum")")
            [ -e "$NODE" ] && return 0
        fi
    done
    return 1
}
no_device() { ! find_device; }

gadget_running() { [ -n "$GADGET" ] && kill -0 "$GADGET" 2> /dev/null; }
bound() { [ -n "$(cat $G/UDC)" ]; }
unbind() { echo "" > $G/UDC 2> /dev/null; ! bound; }
bind() { echo dummy_udc.0 > $G/UDC 2> /dev/null; }

# Kernel messages and the gadget's own, when connecting or disconnecting went wrong.
diagnose() {
    echo "    UDC: '$(cat $G/UDC)'"
    show /tmp/gadget.log
    dmesg | tail -n 15 | sed 's/^/    /'
}

# plug FLASH [gadget options]: a fresh bootloader with the given flash size, connected.
GADGET=
plug() {
    flash=$1
    shift
    pindrel-usb-gadget --ffs /dev/ffs-boot --filler /dev/ffs-filler --flash "$flash" --udc $G/UDC \
        --dump /tmp/mem "$@" > /tmp/gadget.log 2>&1 &
    GADGET=$!
    # Binding fails while the last unbind is still being carried out; it is tried again.
    if wait_for 100 grep -q "gadget: ready" /tmp/gadget.log && wait_for 50 bind && wait_for 100 find_device; then
        return 0
    fi
    diagnose
    unplug
    return 1
}

# unplug: disconnects (if still connected), stops the gadget, which writes /tmp/mem-*.bin.
unplug() {
    wait_for 50 unbind || diagnose
    wait_for 100 no_device || diagnose
    rm -f /tmp/mem-flash.bin /tmp/mem-eeprom.bin
    if gadget_running; then
        kill -TERM "$GADGET"
        wait "$GADGET"
    fi
    GADGET=
}

eeprom_mark() { tail -c 2 /tmp/mem-eeprom.bin | od -An -tx1 | tr -d ' \n'; }

step_gadget() {
    if ! setup_gadget || ! plug 2550; then
        fail "gadget: not connected"
        return 1
    fi
    intf=$DEV/${DEV##*/}:1.0
    eps=$(cd "$intf" && ls -d ep_* | tr '\n' ' ')
    # The backend opens exactly 0x01 and 0x81; these must be the addresses the host sees.
    if [ "$(cat "$intf/bInterfaceClass")" = ff ] && [ "$eps" = "ep_01 ep_81 " ] &&
        [ "$(cat "$intf/ep_01/wMaxPacketSize")" = 0040 ] && [ "$(cat "$DEV/speed")" = 12 ]; then
        pass "gadget: vendor interface with bulk endpoints 0x01 and 0x81 at full speed ($NODE)"
    else
        fail "gadget: interface class $(cat "$intf/bInterfaceClass"), endpoints $eps, speed $(cat "$DEV/speed")"
    fi
}

step_detect() {
    pindrel-cli detect > /tmp/detect.log 2>&1
    rc=$?
    show /tmp/detect.log
    if [ $rc = 0 ] && grep -qx -- "-- Bootloader, V. 2" /tmp/detect.log; then
        pass "detect"
    else
        fail "detect: exit $rc"
    fi
}

# step_flash TARGET: full upload of the test firmware, then the gadget's memories.
step_flash() {
    target=$1
    if [ "$target" != 2550 ]; then
        plug "$target" || { fail "flash $target: not connected"; return 1; }
    fi
    start=$(cut -d' ' -f1 /proc/uptime)
    timeout 120 pindrel-cli flash /data/fw-$target.hex --target "$target" > /tmp/flash.log 2>&1
    rc=$?
    end=$(cut -d' ' -f1 /proc/uptime)
    tail -n 8 /tmp/flash.log | sed 's/^/    /'
    unplug
    show /tmp/gadget.log
    if [ $rc = 0 ] && grep -qx "OK" /tmp/flash.log; then
        pass "flash $target: exit 0, OK ($start s to $end s)"
    else
        fail "flash $target: exit $rc"
        show /tmp/flash.log
    fi
    if cmp /tmp/mem-flash.bin /data/expected-$target-flash.bin && [ "$(eeprom_mark)" = 0000 ] &&
        grep -q "refused 0$" /tmp/gadget.log; then
        pass "memory $target: program memory equals the image, mark written"
    else
        fail "memory $target: mark $(eeprom_mark)"
    fi
}

UNPLUG_AT=1000
step_unplug() {
    plug 2550 --unplug-at $UNPLUG_AT || { fail "unplug: not connected"; return 1; }
    timeout 60 pindrel-cli flash /data/fw-2550.hex --target 2550 > /tmp/unplug.log 2>&1
    rc=$?
    tail -n 4 /tmp/unplug.log | sed 's/^/    /'
    unplug
    show /tmp/gadget.log
    if [ $rc = 5 ] && ! grep -qx "OK" /tmp/unplug.log && [ "$(eeprom_mark)" = ffff ] &&
        grep -q "unplugged at request $UNPLUG_AT" /tmp/gadget.log; then
        pass "unplug: exit 5, no OK, no mark"
    else
        fail "unplug: exit $rc, mark $(eeprom_mark)"
        show /tmp/unplug.log
    fi
}

# A device with the bootloader's IDs and endpoints, but not on a vendor-specific interface:
# the backend does not take it for the bootloader, and says why.
step_foreign() {
    plug 2550 --interface-class 0 || { fail "foreign: not connected"; return 1; }
    pindrel-cli detect > /tmp/foreign.log 2>&1
    rc=$?
    show /tmp/foreign.log
    unplug
    if [ $rc = 3 ] && grep -q "has no bulk endpoint 0x[08]1 on a vendor-specific interface" /tmp/foreign.log &&
        ! grep -q "Bootloader, V." /tmp/foreign.log; then
        pass "foreign: exit 3, not taken for the bootloader"
    else
        fail "foreign: exit $rc"
    fi
}

step_permission() {
    plug 2550 || { fail "permission: not connected"; return 1; }
    chmod 0600 "$NODE"
    su -s /bin/sh tester -c "pindrel-cli detect" > /tmp/permission.log 2>&1
    rc=$?
    show /tmp/permission.log
    unplug
    if [ $rc = 5 ] && grep -q "No permission to open the bootloader" /tmp/permission.log &&
        grep -q "70-pindrel.rules" /tmp/permission.log; then
        pass "permission: exit 5 with the udev rule hint"
    else
        fail "permission: exit $rc"
    fi
}

step_bench() {
    plug 2550 || { fail "bench: not connected"; return 1; }
    pindrel-usbvm-driver bench 300 > /tmp/bench.log 2>&1
    rc=$?
    show /tmp/bench.log
    unplug
    if [ $rc = 0 ] && grep -q "ratio" /tmp/bench.log; then
        mark "BENCH $(grep ratio /tmp/bench.log)"
        pass "bench"
    else
        fail "bench: exit $rc"
    fi
}

step_modules || finish
step_gadget || finish
step_detect
step_flash 2550
step_flash 2455
step_unplug
step_foreign
step_permission
step_bench
finish
