#!/usr/bin/env bash
# The USB end-to-end test: boots Debian's kernel under qemu with an initramfs holding busybox,
# the simulated bootloader as a USB gadget, pindrel-cli and the benchmark (and, when given, the
# window with Qt's offscreen platform plugin), and judges the run by the "PINDREL-VM:" lines of
# vm-init.sh on the serial console.
#
#   run-usb-vm.sh --work DIR --gadget BIN --driver BIN --cli BIN --init FILE [--window BIN --qt-platform PLUGIN]
#
# Exit 0 when every check passed, 1 when one failed, 77 (a skip) when qemu or a kernel cannot
# be had. A run whose every failure was a link time-out alone (vm-init.sh's "FAIL-TIMEOUT-ONLY"
# lines) boots the VM once more, judged as strictly. The kernel package is taken from
# $PINDREL_VM_KERNEL_DEB, from DIR/kernel, or downloaded there with apt-get. The console goes to
# DIR/console.log (the first run's to DIR/console-first.log when the VM boots again), the times,
# the runs again and the benchmark's ratio to DIR/summary.txt.

set -u
set -o pipefail

readonly kSkip=77
# seconds, for each boot; CTest gives the whole test 3600, room for two. A quiet host needs about
# 230: the rest is room for a busy one, whose emulation runs several times slower; a hang still ends.
readonly kQemuTimeout=1740
# vCPUs: the many-board bench measures the host's parallelism only when the VM can run the
# boards' exchanges side by side. Two where the host has two cores: the test runs alone.
readonly cpus=${PINDREL_VM_CPUS:-$(($(nproc) >= 2 ? 2 : 1))}
readonly kModules="configfs usb-common usbcore udc-core libcomposite dummy_hcd usb_f_fs"
# A "flash" and a "memory" check per chip join these once the driver has written the chip list.
checks=("modules" "gadget" "detect" "unplug" "foreign" "permission" "two boards: list" "two boards: --all flash"
    "two boards: each memory" "two boards unplug" "parallel bench" "bench" "bench upload")

skip() { echo "SKIP: $*"; exit $kSkip; }
die() { echo "FAIL: $*"; exit 1; }

work= gadget= driver= cli= init= window= platform=
while [ $# -gt 1 ]; do
    case $1 in
        --work) work=$2 ;;
        --gadget) gadget=$2 ;;
        --driver) driver=$2 ;;
        --cli) cli=$2 ;;
        --init) init=$2 ;;
        --window) window=$2 ;;
        --qt-platform) platform=$2 ;;
        *) die "unknown option $1" ;;
    esac
    shift 2
done
[ -n "$work" ] && [ -x "$gadget" ] && [ -x "$driver" ] && [ -x "$cli" ] && [ -f "$init" ] ||
    die "usage: run-usb-vm.sh --work DIR --gadget BIN --driver BIN --cli BIN --init FILE [--window BIN --qt-platform PLUGIN]"
[ -z "$window" ] || { [ -x "$window" ] && [ -f "$platform" ]; } || die "--window needs a program and --qt-platform its plugin"

test_start=$EPOCHREALTIME
elapsed() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86_64 is not installed (Debian: qemu-system-x86)"
busybox=$(command -v busybox) || die "busybox is not installed (Debian: busybox-static)"
mkdir -p "$work/kernel" || die "cannot create $work"

# --- The kernel: Debian's own package, the one linux-image-amd64 points to. -------------------
deb=${PINDREL_VM_KERNEL_DEB:-}
if [ -n "$deb" ]; then
    [ -f "$deb" ] || skip "PINDREL_VM_KERNEL_DEB=$deb is no file"
else
    kernel_package() { apt-cache depends linux-image-amd64 2> /dev/null | awk '/Depends: linux-image-/ { print $2; exit }'; }
    package=$(kernel_package)
    if [ -z "$package" ] && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
        apt-get update -qq > /dev/null 2>&1
        package=$(kernel_package)
    fi
    if [ -n "$package" ]; then
        deb=$(ls "$work/kernel/${package}_"*.deb 2> /dev/null | head -n 1)
        if [ -z "$deb" ]; then
            echo "downloading $package"
            (cd "$work/kernel" && apt-get download "$package") > "$work/kernel/download.log" 2>&1 ||
                { cat "$work/kernel/download.log"; skip "cannot download $package"; }
            deb=$(ls "$work/kernel/${package}_"*.deb 2> /dev/null | head -n 1)
        fi
    else
        # No package lists: use one downloaded before, if any.
        deb=$(ls "$work/kernel/"linux-image-*.deb 2> /dev/null | head -n 1)
    fi
fi
[ -n "$deb" ] && [ -f "$deb" ] || skip "no kernel package (apt-get download of linux-image-amd64's dependency failed)"

root="$work/kernel/$(basename "$deb" .deb)"
if [ ! -d "$root/boot" ]; then
    rm -rf "$root.tmp"
    dpkg-deb -x "$deb" "$root.tmp" || skip "cannot unpack $deb"
    mv "$root.tmp" "$root"
fi
vmlinuz=$(ls "$root"/boot/vmlinuz-* 2> /dev/null | head -n 1)
[ -n "$vmlinuz" ] || skip "$deb holds no kernel image"
modules=$(ls -d "$root"/lib/modules/*/kernel 2> /dev/null | head -n 1)
[ -n "$modules" ] || skip "$deb holds no modules"

is_elf() { [ "$(head -c 4 "$1" 2> /dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; }

# The compressed kernel inside the bzImage, unpacked: tcg spends seconds on the decompressor
# otherwise. qemu boots the ELF through its PVH entry. Each compressor is tried at every
# place its magic number occurs, until one gives an ELF file. tr turns the magic number into a
# line break and the stand-in (one letter fewer) so grep can give its offset, counted from 1.
unpack_vmlinux() {
    local out=$1 magic replace decompress pos
    while read -r magic replace decompress; do
        command -v "${decompress%% *}" > /dev/null || decompress="$busybox $decompress"
        for pos in $(tr "$magic\n$replace" "\n$replace=" < "$vmlinuz" | grep -abo "^$replace"); do
            pos=${pos%%:*}
            tail -c "+$pos" "$vmlinuz" | $decompress > "$out" 2> /dev/null
            is_elf "$out" && return 0
        done
    done <<'EOF'
\3757zXZ\000 abcde xz -dc
\037\213\010 xy gzip -dc
(\265/\375 xyz zstd -dc
EOF
    rm -f "$out"
    return 1
}
kernel=$root/vmlinux
if ! is_elf "$kernel"; then
    unpack_vmlinux "$kernel" || { echo "note: cannot unpack the kernel; booting the bzImage"; kernel=$vmlinuz; }
fi

# --- The initramfs. --------------------------------------------------------------------------
stage=$work/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,usr/bin,lib/modules,etc,data,proc,sys,dev,tmp,root} || die "cannot create $stage"
cp "$busybox" "$stage/bin/busybox" && cp "$init" "$stage/init" && chmod 755 "$stage/init" || die "cannot stage busybox"
for bin in "$gadget" "$driver" "$cli" $window; do
    cp "$bin" "$stage/usr/bin/" || die "cannot stage $bin"
done
# Qt looks for its platform plugin where it was installed: the same path inside.
if [ -n "$window" ]; then
    mkdir -p "$stage$(dirname "$platform")" && cp "$platform" "$stage$platform" || die "cannot stage $platform"
fi
# Shared libraries at the paths the loader looks for them.
for lib in $(ldd "$gadget" "$driver" "$cli" "$busybox" $window $platform 2> /dev/null | awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^\// && $i !~ /:$/) print $i }' | sort -u); do
    mkdir -p "$stage$(dirname "$lib")" && cp -L "$lib" "$stage$lib" || die "cannot stage $lib"
done
for m in $kModules; do
    ko=$(find "$modules" -name "$m.ko*" | head -n 1)
    [ -n "$ko" ] || skip "the kernel package has no module $m"
    case $ko in
        *.xz) xz -dc "$ko" > "$stage/lib/modules/$m.ko" ;;
        *.zst) zstd -dc "$ko" > "$stage/lib/modules/$m.ko" ;;
        *) cp "$ko" "$stage/lib/modules/$m.ko" ;;
    esac || die "cannot stage module $m"
done
printf 'root:x:0:0:root:/root:/bin/sh\ntester:x:1000:1000:tester:/tmp:/bin/sh\n' > "$stage/etc/passwd"
printf 'root:x:0:\ntester:x:1000:\n' > "$stage/etc/group"
"$driver" firmware "$stage/data" || die "cannot write the test firmware"
while read -r chip; do checks+=("flash $chip" "memory $chip"); done < "$stage/data/targets"
# The station's checks, when this pindrel-cli has the command (vm-init.sh asks it the same).
if "$cli" station --help 2>&1 | grep -q -- --serial-at; then
    checks+=("station: six boards" "station: each board")
    [ -z "$window" ] || checks+=("station window: four boards" "station window: each board")
fi

cpio=$(command -v cpio) || cpio="$busybox cpio"
(cd "$stage" && find . | $cpio -o -H newc 2> /dev/null) > "$work/initramfs.cpio" || die "cannot pack the initramfs"

# --- The run. --------------------------------------------------------------------------------
log=$work/console.log
# boot: one run of the VM, its console into $log; sets boot_time and vm_time.
boot() {
    : > "$log"
    echo "booting $(basename "$kernel") from $(basename "$deb") under qemu (tcg)"
    boot_time=
    local line qemu_start=$EPOCHREALTIME
    while IFS= read -r line; do
        line=${line%$'\r'}
        printf '%s\n' "$line" >> "$log"
        printf '%s\n' "$line"
        case $line in
            "PINDREL-VM: init"*) boot_time=$(elapsed "$qemu_start") ;;
        esac
    done < <(timeout "$kQemuTimeout" "$qemu" -accel tcg -smp "$cpus" -m 768 -nodefaults -no-reboot -display none -serial stdio \
        -kernel "$kernel" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 panic=-1 quiet loglevel=3 rdinit=/init pindrel.budget=$kQemuTimeout" < /dev/null 2>&1)
    vm_time=$(elapsed "$qemu_start")
}

# passed: the VM finished and every check of $log passed; else not_passed names the checks that
# did not and failures says what went wrong.
passed() {
    not_passed=()
    failures=
    grep -q "^PINDREL-VM: DONE" "$log" || return 1
    local check
    for check in "${checks[@]}"; do
        grep -q "^PINDREL-VM: PASS $check" "$log" || { not_passed+=("$check"); failures+="not passed: $check"$'\n'; }
    done
    failures+=$(grep "^PINDREL-VM: FAIL" "$log")
    [ -z "$failures" ]
}

# only_link_timeouts, after passed: the VM finished and each of its failures was a link time-out
# alone: every FAIL line is followed at once by a FAIL-TIMEOUT-ONLY line, and each check not
# passed is named by one.
only_link_timeouts() {
    grep -q "^PINDREL-VM: DONE" "$log" || return 1
    grep "^PINDREL-VM: " "$log" | awk '
        /^PINDREL-VM: FAIL-TIMEOUT-ONLY / { if (!open) wrong = 1; open = 0; next }
        open { wrong = 1 }
        /^PINDREL-VM: FAIL / { open = 1; failed = 1 }
        END { exit (wrong || open || !failed) }' || return 1
    local check
    for check in "${not_passed[@]}"; do
        grep -qxF "PINDREL-VM: FAIL-TIMEOUT-ONLY $check" "$log" || return 1
    done
}

test_passed=0
runs_again=0
first_timeouts=
rm -f "$work/console-first.log"
while :; do
    boot
    if passed; then
        test_passed=1
    elif [ $runs_again = 0 ] && only_link_timeouts; then
        runs_again=1
        first_timeouts=$(sed -n 's/^PINDREL-VM: FAIL-TIMEOUT-ONLY //p' "$log" | paste -sd ';' | sed 's/;/; /g')
        first_time=$vm_time
        mv "$log" "$work/console-first.log"
        printf '\n%s\n' "$failures"
        echo "each failure was a link time-out alone: the VM runs again once (the first run's console: $work/console-first.log)"
        continue
    fi
    break
done

# --- The verdict. ----------------------------------------------------------------------------
# Also kept in DIR/summary.txt, since CTest shows a passing test's output only when asked (-V).
{
    echo "boot to init: ${boot_time:-never} s; VM run: $vm_time s; whole test: $(elapsed "$test_start") s"
    echo "VM run again after a link time-out: $runs_again"
    [ -z "$first_timeouts" ] || echo "the first VM run ($first_time s) failed by link time-outs alone: $first_timeouts"
    grep -h "PINDREL-VM: BENCH" "$log" | sed 's/^PINDREL-VM: BENCH //'
} > "$work/summary.txt"
echo
cat "$work/summary.txt"
grep -q "^PINDREL-VM: DONE" "$log" || die "the VM did not finish (see $log)"
if [ $test_passed = 0 ]; then
    printf '%s\n' "$failures"
    die "USB checks failed"
fi
echo "all ${#checks[@]} USB checks passed"
