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
    # dummy_hcd with two host/device pairs: two boards, each on a bus of its own.
    for m in configfs usb-common usbcore udc-core libcomposite dummy_hcd usb_f_fs; do
        args=
        [ $m = dummy_hcd ] && args=num=2
        insmod /lib/modules/$m.ko $args || { fail "modules: insmod $m"; return 1; }
    done
    mount -t configfs none /sys/kernel/config || { fail "modules: configfs"; return 1; }
    pass "modules"
}

# Slot 0 and slot 1: one gadget on each UDC of dummy_hcd, each served by its own
# pindrel-usb-gadget. use_slot picks the one that setup_gadget, plug and unplug work on.
SLOT=0
# The chips in the build's table, one name per line; the steps for one board use the first.
FIRST=$(head -n 1 /data/targets)
use_slot() {
    SLOT=$1
    S=
    [ "$1" != 0 ] && S=$1
    G=/sys/kernel/config/usb_gadget/pindrel$S
    FFS=/dev/ffs-boot$S
    FILLER=/dev/ffs-filler$S
    GLOG=/tmp/gadget$S.log
    MEM=/tmp/mem$S
    eval "GADGET=\${GADGET_$SLOT:-}"
}
set_gadget() {
    GADGET=$1
    eval "GADGET_$SLOT=\$GADGET"
}
use_slot 0

setup_gadget() {
    [ -d $G ] && return 0
    mkdir $G || return 1
    echo 0x04d8 > $G/idVendor
    echo 0xff0b > $G/idProduct
    # dummy_hcd connects at high speed unless told otherwise; the bootloader is full speed.
    echo full-speed > $G/max_speed
    mkdir $G/strings/0x409
    echo Pindrel > $G/strings/0x409/manufacturer
    echo "Simulated bootloader" > $G/strings/0x409/product
    mkdir $G/configs/c.1
    # FunctionFS instance names are global: each slot has its own.
    mkdir $G/functions/ffs.filler$S $G/functions/ffs.boot$S
    # Bound in this order: the filler takes the OUT endpoints in front of the bootloader's.
    ln -s $G/functions/ffs.filler$S $G/configs/c.1/ || return 1
    ln -s $G/functions/ffs.boot$S $G/configs/c.1/ || return 1
    mkdir -p $FILLER $FFS
    mount -t functionfs filler$S $FILLER || return 1
    mount -t functionfs boot$S $FFS || return 1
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
count_devices() {
    n=0
    for d in /sys/bus/usb/devices/*; do
        [ "$(cat "$d/idVendor" 2> /dev/null)" = 04d8 ] && [ "$(cat "$d/idProduct" 2> /dev/null)" = ff0b ] && n=$((n + 1))
    done
    echo $n
}
bound_count() {
    n=0
    for u in /sys/kernel/config/usb_gadget/*/UDC; do
        [ -n "$(cat "$u" 2> /dev/null)" ] && n=$((n + 1))
    done
    echo $n
}
# Every bound gadget is a device on the host, and no unbound one is.
devices_settled() { [ "$(count_devices)" = "$(bound_count)" ] && { [ "$(bound_count)" = 0 ] || find_device; }; }

gadget_running() { [ -n "$GADGET" ] && kill -0 "$GADGET" 2> /dev/null; }
bound() { [ -n "$(cat $G/UDC)" ]; }
unbind() { echo "" > $G/UDC 2> /dev/null; ! bound; }
bind() { echo dummy_udc.$SLOT > $G/UDC 2> /dev/null; }

# Kernel messages and the gadget's own, when connecting or disconnecting went wrong.
diagnose() {
    echo "    UDC: '$(cat $G/UDC)'"
    show $GLOG
    dmesg | tail -n 15 | sed 's/^/    /'
}

# plug FLASH [gadget options]: a fresh bootloader with the given flash size, connected.
GADGET=
plug() {
    flash=$1
    shift
    setup_gadget || return 1
    pindrel-usb-gadget --ffs $FFS --filler $FILLER --flash "$flash" --udc $G/UDC \
        --dump $MEM "$@" > $GLOG 2>&1 &
    set_gadget $!
    # Binding fails while the last unbind is still being carried out; it is tried again.
    if wait_for 100 grep -q "gadget: ready" $GLOG && wait_for 50 bind && wait_for 100 devices_settled; then
        return 0
    fi
    diagnose
    unplug
    return 1
}

# unplug: disconnects (if still connected), stops the gadget, which writes /tmp/mem-*.bin.
unplug() {
    wait_for 50 unbind || diagnose
    wait_for 100 devices_settled || diagnose
    rm -f $MEM-flash.bin $MEM-eeprom.bin $MEM-requests.txt
    if gadget_running; then
        kill -TERM "$GADGET"
        wait "$GADGET"
    fi
    set_gadget ""
}

eeprom_mark() { tail -c 2 ${1:-/tmp/mem}-eeprom.bin | od -An -tx1 | tr -d ' \n'; }
# Flash writes a board served, and how many of them went to an address it had served before:
# a request meant for another board would write some address twice.
writes() { awk '$1 == "2"' "$1-requests.txt" | wc -l; }
repeated_writes() { awk '$1 == "2" { print $2 }' "$1-requests.txt" | sort | uniq -d | wc -l; }

step_gadget() {
    if ! plug $FIRST; then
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
    if [ "$target" != $FIRST ]; then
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
    plug $FIRST --unplug-at $UNPLUG_AT || { fail "unplug: not connected"; return 1; }
    timeout 60 pindrel-cli flash /data/fw-$FIRST.hex --target $FIRST > /tmp/unplug.log 2>&1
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
    plug $FIRST --interface-class 0 || { fail "foreign: not connected"; return 1; }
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
    plug $FIRST || { fail "permission: not connected"; return 1; }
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

# Both slots plugged with a fresh board of the first chip; the first arguments go to slot 0's gadget.
plug_two() {
    use_slot 0
    plug $FIRST "$@" || return 1
    use_slot 1
    plug $FIRST || { use_slot 0; unplug; return 1; }
}
unplug_two() {
    use_slot 1
    unplug
    use_slot 0
    unplug
}
result_lines() { grep -c "): $1 (exit $2)\$" "$3"; }

# Two boards: both listed, both flashed at once with --all, each ending with its own memory
# equal to the file and every address written once.
step_two_boards() {
    plug_two || { fail "two boards: not connected"; return 1; }
    pindrel-cli list > /tmp/list.log 2>&1
    rc=$?
    show /tmp/list.log
    if [ $rc = 0 ] && [ "$(grep -c ' V. 2$' /tmp/list.log)" = 2 ]; then
        pass "two boards: list shows two"
    else
        fail "two boards: list exit $rc"
    fi
    start=$(cut -d' ' -f1 /proc/uptime)
    timeout 200 pindrel-cli --all flash /data/fw-$FIRST.hex --target $FIRST > /tmp/all.log 2>&1
    rc=$?
    end=$(cut -d' ' -f1 /proc/uptime)
    tail -n 2 /tmp/all.log | sed 's/^/    /'
    unplug_two
    if [ $rc = 0 ] && [ "$(result_lines OK 0 /tmp/all.log)" = 2 ]; then
        pass "two boards: --all flash, both OK"
    else
        fail "two boards: --all flash exit $rc"
        show /tmp/all.log
    fi
    if cmp /tmp/mem-flash.bin /data/expected-$FIRST-flash.bin && cmp /tmp/mem1-flash.bin /data/expected-$FIRST-flash.bin &&
        [ "$(eeprom_mark /tmp/mem)" = 0000 ] && [ "$(eeprom_mark /tmp/mem1)" = 0000 ] &&
        [ "$(writes /tmp/mem)" = "$(writes /tmp/mem1)" ] && [ "$(repeated_writes /tmp/mem)" = 0 ] &&
        [ "$(repeated_writes /tmp/mem1)" = 0 ]; then
        pass "two boards: each memory equals the file, each address written once ($(writes /tmp/mem) writes each)"
    else
        fail "two boards: memory (writes $(writes /tmp/mem)/$(writes /tmp/mem1), repeated $(repeated_writes /tmp/mem)/$(repeated_writes /tmp/mem1))"
    fi
    two=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    # For comparison, right after and with both plugged: one board alone, then the two uploads
    # from two processes, each with a libusb of its own.
    one= apart=
    if plug_two; then
        start=$(cut -d' ' -f1 /proc/uptime)
        pindrel-cli -q --device 1-1 flash /data/fw-$FIRST.hex > /tmp/p1.log 2>&1
        middle=$(cut -d' ' -f1 /proc/uptime)
        pindrel-cli -q --device 1-1 flash /data/fw-$FIRST.hex > /tmp/p1.log 2>&1 &
        p1=$!
        pindrel-cli -q --device 2-1 flash /data/fw-$FIRST.hex > /tmp/p2.log 2>&1
        wait $p1
        end=$(cut -d' ' -f1 /proc/uptime)
        unplug_two
        one=$(awk -v a="$start" -v b="$middle" 'BEGIN { printf "%.2f", b - a }')
        apart=$(awk -v a="$middle" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    fi
    mark "BENCH -- two boards: --all flash $two s, one board $one s; two-board ratio $(awk -v a="$two" -v b="$one" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }') (two processes: $apart s)"
}

# Slot 0's board (bus 1, the first in the list) leaves in the middle of the write pass: the
# board behind it moves up into its place, and must not get its requests.
TWO_UNPLUG_AT=1000
step_two_unplug() {
    plug_two --unplug-at $TWO_UNPLUG_AT || { fail "two boards unplug: not connected"; return 1; }
    timeout 200 pindrel-cli --all flash /data/fw-$FIRST.hex --target $FIRST > /tmp/all-unplug.log 2>&1
    rc=$?
    tail -n 2 /tmp/all-unplug.log | sed 's/^/    /'
    unplug_two
    show /tmp/gadget.log
    if [ $rc = 5 ] && [ "$(result_lines OK 0 /tmp/all-unplug.log)" = 1 ] &&
        [ "$(result_lines "transfer failed" 5 /tmp/all-unplug.log)" = 1 ] && [ "$(eeprom_mark /tmp/mem)" = ffff ] &&
        [ "$(eeprom_mark /tmp/mem1)" = 0000 ] && cmp /tmp/mem1-flash.bin /data/expected-$FIRST-flash.bin &&
        [ "$(repeated_writes /tmp/mem1)" = 0 ] && grep -q "unplugged at request $TWO_UNPLUG_AT" /tmp/gadget.log; then
        pass "two boards unplug: the other board OK with its memory, the gone one exit 5 without mark, no request crossed"
    else
        fail "two boards unplug: exit $rc, marks $(eeprom_mark /tmp/mem)/$(eeprom_mark /tmp/mem1), repeated writes $(repeated_writes /tmp/mem1)"
        show /tmp/all-unplug.log
    fi
}

# A whole upload to the first chip with verify through the device link, against the bare loop sending the
# same exchanges to the same gadget.
step_bench_upload() {
    use_slot 0
    plug $FIRST || { fail "bench upload: not connected"; return 1; }
    pindrel-usbvm-driver bench-upload /data/fw-$FIRST.hex > /tmp/bench-upload.log 2>&1
    rc=$?
    show /tmp/bench-upload.log
    unplug
    if [ $rc = 0 ] && grep -q "upload ratio" /tmp/bench-upload.log; then
        mark "BENCH $(grep "upload ratio" /tmp/bench-upload.log)"
        pass "bench upload"
    else
        fail "bench upload: exit $rc"
    fi
}

step_bench() {
    use_slot 0
    plug $FIRST || { fail "bench: not connected"; return 1; }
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
for chip in $(cat /data/targets); do step_flash "$chip"; done
step_unplug
step_foreign
step_permission
step_two_boards
step_two_unplug
step_bench
step_bench_upload
finish
