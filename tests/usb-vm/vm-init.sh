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

# No udev daemon runs here, as in containers and minimal systems: the station must see the
# boards come and go all the same.

mark() { echo "PINDREL-VM: $*"; }
mark "init $(cut -d' ' -f1 /proc/uptime)"
PASSED=0
FAILED=0
pass() { PASSED=$((PASSED + 1)); mark "PASS $*"; }
fail() { FAILED=$((FAILED + 1)); mark "FAIL $*"; }
# fail_check TIMED_OUT CHECK TEXT: fails with TEXT. TIMED_OUT 1 says a link time-out alone made
# it fail (without KVM a busy host can stretch one exchange past the link's time-out): the line
# "FAIL-TIMEOUT-ONLY CHECK" follows, CHECK named as run-usb-vm.sh lists it, which boots the VM
# once more when every failure is one of these.
fail_check() {
    fail "$3"
    if [ "$1" = 1 ]; then mark "FAIL-TIMEOUT-ONLY $2"; fi
}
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
    # dummy_hcd with four host/device pairs: up to four boards, each on a bus of its own.
    for m in configfs usb-common usbcore udc-core libcomposite dummy_hcd usb_f_fs; do
        args=
        [ $m = dummy_hcd ] && args=num=$SLOTS
        insmod /lib/modules/$m.ko $args || { fail "modules: insmod $m"; return 1; }
    done
    mount -t configfs none /sys/kernel/config || { fail "modules: configfs"; return 1; }
    pass "modules"
}

# Slots 0 to 3: one gadget on each UDC of dummy_hcd, each served by its own
# pindrel-usb-gadget. use_slot picks the one that setup_gadget, plug and unplug work on.
SLOTS=4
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
# The port path (bus-port) of the slot's board: its UDC's host side is a bus of its own.
port_of() {
    p=$(ls -d /sys/devices/platform/dummy_hcd.$1/usb* 2> /dev/null | head -n 1)
    echo "${p##*usb}-1"
}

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
    # An upload a link time-out stopped leaves the memory unfinished too.
    timed_out=0
    [ $rc = 5 ] && only_timed_out /tmp/flash.log && timed_out=1
    if [ $rc = 0 ] && grep -qx "OK" /tmp/flash.log; then
        pass "flash $target: exit 0, OK ($start s to $end s)"
    else
        fail_check $timed_out "flash $target" "flash $target: exit $rc"
        show /tmp/flash.log
    fi
    if cmp /tmp/mem-flash.bin /data/expected-$target-flash.bin && [ "$(eeprom_mark)" = 0000 ] &&
        grep -q "refused 0$" /tmp/gadget.log; then
        pass "memory $target: program memory equals the image, mark written"
    else
        fail_check $timed_out "memory $target" "memory $target: mark $(eeprom_mark)"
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
        # Stopped by a link time-out before the board was pulled out.
        timed_out=0
        [ $rc = 5 ] && only_timed_out /tmp/unplug.log && ! grep -q "unplugged at request" /tmp/gadget.log && timed_out=1
        fail_check $timed_out unplug "unplug: exit $rc, mark $(eeprom_mark)"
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
# only_timed_out LOG: pindrel-cli's output failed only by a link time-out ("Error Code :121"):
# every board that did not end OK ended with a transfer failure, and no other error code was shown.
only_timed_out() {
    grep -q "Error Code :121" "$1" || return 1
    ! grep "Error Code :" "$1" | grep -qv "Error Code :121" || return 1
    [ "$(grep -c '): .* (exit [0-9]*)$' "$1")" = \
        $(($(result_lines OK 0 "$1") + $(result_lines "transfer failed" 5 "$1"))) ]
}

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
    timed_out=0
    [ $rc = 5 ] && only_timed_out /tmp/all.log && timed_out=1
    if [ $rc = 0 ] && [ "$(result_lines OK 0 /tmp/all.log)" = 2 ]; then
        pass "two boards: --all flash, both OK"
    else
        fail_check $timed_out "two boards: --all flash" "two boards: --all flash exit $rc"
        show /tmp/all.log
    fi
    if cmp /tmp/mem-flash.bin /data/expected-$FIRST-flash.bin && cmp /tmp/mem1-flash.bin /data/expected-$FIRST-flash.bin &&
        [ "$(eeprom_mark /tmp/mem)" = 0000 ] && [ "$(eeprom_mark /tmp/mem1)" = 0000 ] &&
        [ "$(writes /tmp/mem)" = "$(writes /tmp/mem1)" ] && [ "$(repeated_writes /tmp/mem)" = 0 ] &&
        [ "$(repeated_writes /tmp/mem1)" = 0 ]; then
        pass "two boards: each memory equals the file, each address written once ($(writes /tmp/mem) writes each)"
    else
        fail_check $timed_out "two boards: each memory" "two boards: memory (writes $(writes /tmp/mem)/$(writes /tmp/mem1), repeated $(repeated_writes /tmp/mem)/$(repeated_writes /tmp/mem1))"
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
# A run where the board left in place failed by a link time-out ("error code 121") on a busy host
# runs again, at most TWO_UNPLUG_RETRIES times, every check as strict.
TWO_UNPLUG_RETRIES=2
two_unplug_retries=0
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
        mark "BENCH -- two boards unplug: runs again after a link time-out: $two_unplug_retries"
    elif [ $two_unplug_retries -lt $TWO_UNPLUG_RETRIES ] && [ "$(result_lines OK 0 /tmp/all-unplug.log)" = 0 ] &&
        grep -q "error code 121" /tmp/all-unplug.log; then
        two_unplug_retries=$((two_unplug_retries + 1))
        echo "    two boards unplug: the board left in place failed by a link time-out under emulation; run again"
        step_two_unplug
    else
        # Out of runs again: a link time-out alone when the gone board went as it should and no
        # request crossed.
        timed_out=0
        [ $rc = 5 ] && [ "$(result_lines "transfer failed" 5 /tmp/all-unplug.log)" = 2 ] &&
            grep -q "error code 121" /tmp/all-unplug.log && [ "$(eeprom_mark /tmp/mem)" = ffff ] &&
            [ "$(repeated_writes /tmp/mem1)" = 0 ] && grep -q "unplugged at request $TWO_UNPLUG_AT" /tmp/gadget.log &&
            timed_out=1
        fail_check $timed_out "two boards unplug" "two boards unplug: exit $rc, marks $(eeprom_mark /tmp/mem)/$(eeprom_mark /tmp/mem1), repeated writes $(repeated_writes /tmp/mem1)"
        show /tmp/all-unplug.log
    fi
}

# --- Four boards. ------------------------------------------------------------------------------
# The many-board steps flash the first chip's firmware (an upload writes all of the program
# memory, whatever the file holds).
FW=/data/fw-$FIRST.hex
FW_MEM=/data/expected-$FIRST-flash.bin

# unplug_all: every slot's board away, its gadget stopped (each writes its memory).
unplug_all() {
    for s in 0 1 2 3; do
        use_slot $s
        gadget_running && unplug
    done
    use_slot 0
}

# The station: serial numbers from SERIAL_START, a 16-bit little-endian word at SERIAL_AT, an
# address blank in the test firmware.
SERIAL_AT=0x1F00
SERIAL_START=1000
STATION_LOG=/tmp/station.jsonl
# field NAME LINE: a JSON field of one log line, text without its quotes.
field() { echo "$2" | sed -n "s/.*\"$1\":\"\{0,1\}\([^\",}]*\).*/\1/p"; }
log_count() { [ -f $STATION_LOG ] && [ "$(wc -l < $STATION_LOG)" -ge "$1" ]; }
# station_logged N: waits until the log has N lines, or the station has gone.
station_logged() {
    wait_for 900 eval "log_count $1 || ! kill -0 $station 2> /dev/null"
    log_count "$1"
}
# The firmware's memory with SERIAL written at SERIAL_AT, into FILE.
expected_with_serial() {
    cp $FW_MEM "$2" &&
        printf "\\$(printf %o $(($1 & 255)))\\$(printf %o $(($1 >> 8)))" |
        dd of="$2" bs=1 seek=$((SERIAL_AT)) conv=notrunc 2> /dev/null
}
# keep_memory NAME: the memories the slot's gadget wrote when it stopped, kept as
# /tmp/board-NAME-*, and the board's name and port noted in /tmp/boards.txt in the order they left.
keep_memory() {
    cp $MEM-flash.bin /tmp/board-$1-flash.bin && cp $MEM-eeprom.bin /tmp/board-$1-eeprom.bin &&
        echo "$1 $(port_of $SLOT)" >> /tmp/boards.txt
}

# The station running while boards come and go: boards on slots 0 and 1, then on 2 and 3 (the
# one on 3 pulled out in the middle of its flash), then another board in slot 0's place and one
# in slot 3's. Each board that ended OK holds the file with its own serial number, the one the
# log gives for its port; the pulled one has no mark; no two boards share a number.
STATION_UNPLUG_AT=300
# A station run whose only wrong boards ended by a link time-out ("error code 121" in their
# records) is run again, as the benches run a round again: without KVM a busy host can stretch one
# exchange past the link's time-out. Every check stays as strict on the run again; any other
# wrong board fails the step at once.
STATION_RETRIES=2
# station_only_timed_out BAD: each wrong board of BAD ("; board ..." entries) ended with a
# transfer failure, and every transfer failure in the log is a time-out.
station_only_timed_out() {
    [ -n "$1" ] && grep -q '"result":"transfer-failed"' $STATION_LOG || return 1
    ! grep '"result":"transfer-failed"' $STATION_LOG | grep -qv 'error code 121' || return 1
    ! echo "$1" | tr ';' '\n' | grep . | grep -qv "result transfer-failed"
}
# judge_station_log: each line of STATION_LOG against the board on its port, the boards kept
# by keep_memory (a port that had two boards gives them in order). Sets okays (boards that hold
# the file with the serial their line names, and the mark), serials, distinct, and bad (each
# wrong board, "; " before each).
judge_station_log() {
    bad= okays=0 serials=
    while read -r line; do
        port=$(field port "$line")
        result=$(field result "$line")
        serial=$(field serial "$line")
        board=$(awk -v p="$port" '$2 == p { print $1; exit }' /tmp/boards.txt)
        # A board's line is used once: the next line on the port is the next board's.
        sed -i "/^$board /d" /tmp/boards.txt 2> /dev/null
        if [ -z "$board" ]; then
            bad="$bad; no board on $port"
        elif [ "$board" = pulled ]; then
            [ "$result" != ok ] && [ "$(eeprom_mark /tmp/board-pulled)" = ffff ] ||
                bad="$bad; pulled board: result $result, mark $(eeprom_mark /tmp/board-pulled)"
        elif [ "$result" = ok ] && expected_with_serial "$serial" /tmp/expected-serial.bin &&
            cmp -s /tmp/board-$board-flash.bin /tmp/expected-serial.bin && [ "$(eeprom_mark /tmp/board-$board)" = 0000 ]; then
            okays=$((okays + 1))
            serials="$serials $serial"
        else
            bad="$bad; board $board on $port: result $result, serial $serial, mark $(eeprom_mark /tmp/board-$board)"
        fi
    done < $STATION_LOG
    distinct=$(echo $serials | tr ' ' '\n' | sort -u | wc -l)
}

# station_verdict NAME BOARDS RETRIES STEP [OUTPUT]: the end of a station step, its log complete,
# after RETRIES runs again. Passes when BOARDS boards hold the file, each with the serial its line
# names; while only link time-outs went wrong and RETRIES is below STATION_RETRIES, runs
# "STEP RETRIES+1"; else fails and shows OUTPUT.
station_verdict() {
    local name=$1 boards=$2 retries=$3 step=$4 output=${5:-}
    judge_station_log
    if [ -z "$bad" ] && [ $okays = "$boards" ] && [ "$distinct" = "$boards" ]; then
        pass "$name: each board holds the file with the serial its log line names (serials$serials)"
        mark "BENCH -- $name: runs again after a link time-out: $retries"
    elif [ "$retries" -lt $STATION_RETRIES ] && station_only_timed_out "$bad"; then
        echo "    $name: a link time-out under emulation$bad; run again"
        $step $((retries + 1))
    else
        timed_out=0
        station_only_timed_out "$bad" && timed_out=1
        fail_check $timed_out "$name: each board" "$name: $okays boards right, $distinct serials$bad"
        [ -z "$output" ] || show "$output"
    fi
}

# step_station RETRIES: RETRIES runs again before this one.
step_station() {
    local retries=$1
    rm -f $STATION_LOG /tmp/boards.txt /tmp/board-*
    (cd /tmp && exec pindrel-cli station $FW --target $FIRST --serial-at $SERIAL_AT \
        --serial-start $SERIAL_START --log $STATION_LOG) > /tmp/station.out 2>&1 &
    station=$!
    ok=1
    use_slot 0 && plug $FIRST && use_slot 1 && plug $FIRST && station_logged 2 || ok=0
    [ $ok = 1 ] && use_slot 2 && plug $FIRST && use_slot 3 && plug $FIRST --unplug-at $STATION_UNPLUG_AT &&
        station_logged 4 || ok=0
    # The first boards leave, new ones take their places.
    if [ $ok = 1 ]; then
        use_slot 0 && unplug && keep_memory a
        use_slot 3 && unplug && keep_memory pulled
        use_slot 0 && plug $FIRST && use_slot 3 && plug $FIRST && station_logged 6 || ok=0
    fi
    kill -INT $station 2> /dev/null
    # The station ends its flashes in hand before it exits.
    wait_for 300 eval "! kill -0 $station 2> /dev/null" || { kill -KILL $station; ok=0; }
    wait $station
    rc=$?
    for s in 0 1 2 3; do
        use_slot $s
        gadget_running && unplug && keep_memory "slot$s"
    done
    use_slot 0
    show $STATION_LOG
    tail -n 5 /tmp/station.out | sed 's/^/    /'
    lines=$(wc -l < $STATION_LOG 2> /dev/null || echo 0)
    # SIGINT between boards: the station ends with the worst board's code, the pulled one's 5.
    if [ $ok = 1 ] && [ "$lines" = 6 ] && [ $rc = 5 ]; then
        pass "station: six boards, one log line each, exit 5 for the pulled one"
    else
        fail "station: $lines log lines, exit $rc"
        show /tmp/station.out
        return 1
    fi
    station_verdict station 5 "$retries" step_station
}

# The station's window (Qt, offscreen) against four boards at once, a batch of four from serial
# 2000: one log line each, and each board holds the file with the serial its line names. The
# window stays open after its batch; it is ended once the log is complete.
WINDOW_SERIAL_START=2000
# step_station_window RETRIES: RETRIES runs again before this one.
step_station_window() {
    local STATION_LOG=/tmp/window.jsonl retries=$1
    rm -f $STATION_LOG $STATION_LOG.serial-state /tmp/boards.txt /tmp/board-*
    (cd /tmp && QT_QPA_PLATFORM=offscreen exec pindrel --station $FW --target $FIRST --serial-at $SERIAL_AT \
        --serial-start $WINDOW_SERIAL_START --count 4 --log $STATION_LOG) > /tmp/window.out 2>&1 &
    station=$!
    ok=1
    for s in 0 1 2 3; do use_slot $s && plug $FIRST || ok=0; done
    [ $ok = 1 ] && station_logged 4 || ok=0
    kill -0 $station 2> /dev/null || ok=0
    kill -TERM $station 2> /dev/null
    wait_for 100 eval "! kill -0 $station 2> /dev/null" || kill -KILL $station
    wait $station
    for s in 0 1 2 3; do
        use_slot $s
        gadget_running && unplug && keep_memory "slot$s"
    done
    use_slot 0
    show $STATION_LOG
    lines=$(wc -l < $STATION_LOG 2> /dev/null || echo 0)
    if [ $ok = 1 ] && [ "$lines" = 4 ]; then
        pass "station window: four boards, one log line each"
    else
        fail "station window: $lines log lines, the window running to the end: $ok"
        show /tmp/window.out
        return 1
    fi
    station_verdict "station window" 4 "$retries" step_station_window /tmp/window.out
}

# Time a run takes on the VM's clock and how busy its CPUs were meanwhile.
now() { cut -d' ' -f1 /proc/uptime; }
cpu_sample() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8 + $9, $5 + $6 }' /proc/stat; }
busy_percent() { echo "$1 $2" | awk '{ b = $3 - $1; i = $4 - $2; if (b + i > 0) printf "%d", 100 * b / (b + i); else print 0 }'; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# bench_boards N: boards with the chip's timing in slots below N, none in the others.
bench_boards() {
    for s in 0 1 2 3; do
        use_slot $s
        if [ $s -lt "$1" ]; then
            gadget_running || plug $FIRST --timing realtime || return 1
        else
            gadget_running && unplug
        fi
    done
    use_slot 0
    [ "$(count_devices)" = "$1" ]
}

# A run of the benches that failed only by a link time-out: the bench then runs that round again
# (at most BENCH_RETRIES times in a step) and reports it with its figures. Any other failure
# fails the step.
BENCH_RETRIES=2

# One, two and four boards flashed at once with --all, the gadgets taking the chip's time; the
# median of BENCH_ROUNDS rounds, the counts taken turn about so that a slow stretch of the host
# weighs on each alike. A host so busy that half the VM's time is gone takes no further round:
# the steps after it need the rest, and the figures say how many rounds they hold.
BENCH_ROUNDS=3
budget=$(sed -n 's/.*pindrel\.budget=\([0-9]*\).*/\1/p' /proc/cmdline)
step_parallel_bench() {
    times_1= times_2= times_4= busy_1= busy_2= busy_4=
    round=0
    retries=0
    while [ $round -lt $BENCH_ROUNDS ]; do
        if [ $round -gt 0 ] && [ -n "$budget" ] && awk -v t="$(now)" -v b="$budget" 'BEGIN { exit !(t > b / 2) }'; then
            echo "    a busy host: $(now) s of the VM's $budget s gone, no round after round $round"
            break
        fi
        for boards in 4 1 2; do
            while :; do
                bench_boards $boards || { fail "parallel bench: $boards boards not connected"; unplug_all; return 1; }
                cpu=$(cpu_sample)
                start=$(now)
                timeout 200 pindrel-cli --all flash $FW --target $FIRST > /tmp/parallel.log 2>&1
                rc=$?
                end=$(now)
                busy=$(busy_percent "$cpu" "$(cpu_sample)")
                [ $rc = 0 ] && [ "$(result_lines OK 0 /tmp/parallel.log)" = $boards ] && break
                if [ $rc = 5 ] && [ $retries -lt $BENCH_RETRIES ] && only_timed_out /tmp/parallel.log; then
                    retries=$((retries + 1))
                    echo "    round $((round + 1)): $boards boards: a link time-out under emulation, run again"
                    show /tmp/parallel.log
                    continue
                fi
                timed_out=0
                [ $rc = 5 ] && only_timed_out /tmp/parallel.log && timed_out=1
                fail_check $timed_out "parallel bench" "parallel bench: $boards boards, exit $rc"
                show /tmp/parallel.log
                unplug_all
                return 1
            done
            seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
            echo "    round $((round + 1)): $boards boards $seconds s, VM CPU busy $busy %"
            eval "times_$boards=\"\$times_$boards $seconds\""
            eval "busy_$boards=\"\$busy_$boards $busy\""
        done
        round=$((round + 1))
    done
    unplug_all
    one=$(echo $times_1 | median)
    two=$(echo $times_2 | median)
    four=$(echo $times_4 | median)
    mark "BENCH -- parallel ($FIRST firmware, device timing on, median of $round): one board $one s, two $two s, four $four s; two-board ratio $(ratio "$two" "$one"), four-board ratio $(ratio "$four" "$one"); boards per hour $(awk -v t="$four" 'BEGIN { printf "%d", 4 * 3600 / t }'); VM CPU busy $(echo $busy_1 | median)/$(echo $busy_2 | median)/$(echo $busy_4 | median) % on $(grep -c ^processor /proc/cpuinfo) vCPU; rounds run again after a link time-out: $retries"
    pass "parallel bench"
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
# The station command joins when this build's pindrel-cli has it.
if pindrel-cli station --help 2>&1 | grep -q -- --serial-at; then step_station 0; else mark "NOTE no station command: station steps left out"; fi
# The window joins when the test was given it.
if command -v pindrel > /dev/null; then step_station_window 0; else mark "NOTE no window: its station step left out"; fi
step_parallel_bench
step_bench
step_bench_upload
finish
