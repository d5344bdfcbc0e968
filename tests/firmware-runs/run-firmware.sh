#!/usr/bin/env bash
# Shows that the firmware read back from the device runs: builds a program with gpasm, flashes
# it into the simulated bootloader with pindrel-cli, reads program memory back, puts the
# bootloader's vector stub (vectors.asm) below it and runs the result in gpsim. Every write to
# LATB is a sample; the watched pins must toggle with the periods the program's code gives.
# A copy of the same image with one byte flipped must fail that check, or the check proves
# nothing.
#
#   run-firmware.sh --cli PINDREL_CLI --chip NAME --program blink|timers --work DIR
# NAME is a --target name of pindrel-cli (2550, 2455, ...).
#
# Exit 0 when both hold, 1 when not, 77 (a skip) when gpasm, gpsim or srec_cat is missing.

set -u
set -o pipefail

readonly kSkip=77
readonly kMinIntervals=3   # toggle intervals each pin must show
readonly kRuns=32          # gpsim "run" commands; each stops at a LATB write or a cycle break
readonly kGpsimTimeout=60  # seconds; a guard against a hung simulator, not a measurement

skip() { echo "SKIP: $*"; exit $kSkip; }
die() { echo "FAIL: $*"; exit 1; }

cli='' chip='' program='' work=''
while [ $# -gt 1 ]; do
    case $1 in
        --cli) cli=$2 ;;
        --chip) chip=$2 ;;
        --program) program=$2 ;;
        --work) work=$2 ;;
        *) die "unknown option $1" ;;
    esac
    shift 2
done
if [ ! -x "$cli" ] || [ -z "$work" ] || [ -z "$chip" ]; then
    die "usage: run-firmware.sh --cli PINDREL_CLI --chip NAME --program blink|timers --work DIR"
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# One row per program: its source, the gpasm options, the cycles to simulate, the checks
# ("bit period tolerance", in instruction cycles) and the byte to flip ("label xor-mask").
case $program in
    blink)
        # Built as written (it names its processor). Cycles per toggle, from its code:
        #   inner loop, 256 turns of decfsz/bra:           255 x 3 + 2           =     767
        #   middle loop, 256 turns of clrf, inner, decfsz/bra: 255 x 771 + 770   =  197375
        #   outer loop, 12 turns of clrf, middle, decfsz/bra: 11 x 197379 + 197378 = 2368547
        #   wait's movlw, movwf, return 4; the main loop's btg, call, bra 5        = 2368556
        # about 0.2 s at 12 MIPS. Tolerance 0.1 %.
        source=$root/examples/blink/blink.asm
        gpasmOptions=()
        cycles=7500000
        checks=("0 2368556 2400")
        # movlw .12 becomes movlw .13: 197379 cycles more per toggle.
        corrupt="wait 0x01"
        ;;
    timers)
        source=$here/timers.asm
        gpasmOptions=(-p "p18f$chip")
        cycles=600000
        # Timer0 overflows every 65536 cycles, Timer1 (prescaler 1:2) every 131072. The
        # interrupt latency jitters a toggle by a few cycles; the free-running timers do not
        # add it up.
        checks=("1 65536 16" "2 131072 16")
        # The high-priority handler's btg LATB,1 becomes btg LATC,1.
        corrupt="rb1_toggle 0x01"
        ;;
    *) die "unknown program '$program' (blink, timers)" ;;
esac

for tool in gpasm:gputils gpsim:gpsim srec_cat:srecord; do
    command -v "${tool%%:*}" > /dev/null || skip "${tool%%:*} is not installed (Debian: ${tool#*:})"
done

rm -rf "$work"
mkdir -p "$work" || die "cannot create $work"
cd "$work" || die "cannot enter $work"

run() {
    local log=$1 status=0
    shift
    "$@" > "$log" 2>&1 || status=$?
    [ $status = 0 ] || { cat "$log"; die "$* exited with $status"; }
}

# --- Build, flash, read back, merge. ---------------------------------------------------------
run gpasm-program.log gpasm "${gpasmOptions[@]}" -o program.hex "$source"
run gpasm-vectors.log gpasm -p "p18f$chip" -o vectors.hex "$here/vectors.asm"

device=(--simulate="$chip" --sim-memory device.hex)
target=(--target "$chip")
run flash.log "$cli" "${device[@]}" flash program.hex "${target[@]}"
run read.log "$cli" "${device[@]}" read readback.hex "${target[@]}"
run merge.log srec_cat vectors.hex -Intel readback.hex -Intel -o image.hex -Intel

# The corrupted copy is made from the read-back image, as a device returning one wrong byte
# would give it.
label=${corrupt% *}
mask=${corrupt#* }
hexAddress=$(awk -v l="$label" '$1 == l && NF == 2 { print $2; exit }' program.lst)
[ -n "$hexAddress" ] || die "label $label not found in $work/program.lst"
address=$((16#$hexAddress))
run corrupt.log srec_cat image.hex -Intel -exclude $address $((address + 1)) \
    image.hex -Intel -crop $address $((address + 1)) -xor "$mask" -o corrupted.hex -Intel

# --- Run in gpsim. -----------------------------------------------------------------------------
# Prints "CYCLES LATB" for every write to LATB up to the cycle limit. One cycle break per "run"
# past the limit keeps every run finite, whatever the program does.
simulate() {
    local image=$1 name=$2 i status=0
    {
        echo "break w latb"
        for ((i = 0; i < kRuns; i++)); do echo "break c $((cycles + i))"; done
        for ((i = 0; i < kRuns; i++)); do printf 'run\ncycles\nlatb\n'; done
        echo "quit"
    } > "$name.stc"
    timeout $kGpsimTimeout gpsim -i -p "p18f$chip" -c "$name.stc" "$image" < /dev/null > "$name.gpsim.log" 2>&1 ||
        status=$?
    [ $status = 0 ] || { tail -n 20 "$name.gpsim.log"; die "gpsim on $image exited with $status"; }
    sed 's/^\(\*\*gpsim> \)*//' "$name.gpsim.log" | awk '
        /^[0-9]+ = 0x/ { now = $1 }
        $1 == "latb" && $2 == "=" { print now, $3 }' > "$name.samples"
}

# Checks every row of $checks against the samples in $1; prints one line per pin.
check() {
    local samples=$1 row bit period tolerance ok=0
    for row in "${checks[@]}"; do
        read -r bit period tolerance <<< "$row"
        awk -v bit="$bit" -v period="$period" -v tol="$tolerance" -v min=$kMinIntervals '
            function bitOf(hex,    i, n) {
                for (i = 3; i <= length(hex); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(hex, i, 1))) - 1
                return int(n / 2 ^ bit) % 2
            }
            {
                value = bitOf($2)
                if (NR > 1 && value != last) {
                    if (changed) {
                        interval = $1 - at
                        intervals = intervals " " interval
                        if (interval < period - tol || interval > period + tol) bad++
                        count++
                    }
                    changed = 1
                    at = $1
                }
                last = value
            }
            END {
                verdict = (count >= min && !bad) ? "ok" : "WRONG"
                printf "  RB%d: %d toggle intervals:%s (expected %d +- %d, at least %d): %s\n",
                    bit, count, intervals, period, tol, min, verdict
                exit verdict != "ok"
            }' "$samples" || ok=1
    done
    return $ok
}

echo "$program on the PIC18F$chip, read back and merged with the vector stub:"
simulate image.hex good
check good.samples || die "the firmware read back from the device does not run as built (see $work)"

printf '%s, byte 0x%06X xor %s:\n' "$program with one byte flipped" "$address" "$mask"
simulate corrupted.hex corrupted
[ -s corrupted.samples ] || die "gpsim wrote nothing for the corrupted copy (see $work/corrupted.gpsim.log)"
check corrupted.samples && die "the corrupted copy passed the check: the check proves nothing"
echo "PASS: the image read back runs as built; the corrupted copy fails the same check"
