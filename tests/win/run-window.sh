#!/usr/bin/env bash
# pindrel.exe under wine in a virtual X server, driven by window-probe.exe, against the
# stand-in DLL: the form on both faces, no DLL at all, a flash and an unplug, a file name
# outside ASCII, the file dialog, responsiveness while a 44 MB file loads and uploads, and a
# close while the error dialog is up; the station's window (--station) laid out at 800 x 600 and
# at full size, and a simulated batch of three boards, one of them failing.
#   run-window.sh --wine LOADER --probe EXE --station-probe EXE --exe EXE --dll DLL --hex FILE
#                 --work DIR --prefix WINEPREFIX
#                 [--only layout|no-dll|flash|file-dialog|responsive|close-at-error|station-layout|station-batch]
set -uo pipefail
args=("$@")
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --wine) wine=$2 ;; --probe) probe=$2 ;; --station-probe) station_probe=$2 ;; --exe) exe=$2 ;; --dll) dll=$2 ;; --hex) hex=$2 ;;
    --work) work=$2 ;; --prefix) prefix=$2 ;; --only) only=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -x "${wine:-}" ] || { echo "wine not found"; exit 77; }
# Windows need an X display: a virtual one when none is given.
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "no DISPLAY and no xvfb-run (package xvfb)"; exit 77; }
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "${args[@]}"
fi
export LC_ALL=C.UTF-8
# A prefix of its own, so that its desktop process is on this display.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p30 </dev/null >/dev/null 2>&1
[ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot.exe -i </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1' EXIT

rm -rf "$work"; mkdir -p "$work/app"
cp "$exe" "$work/app/pindrel.exe"; cp "$dll" "$work/app/mpusbapi.dll"; cp "$probe" "$work/window-probe.exe"; cp "$station_probe" "$work/station-probe.exe"
cp "$station_probe" "$work/station-probe.exe"
cp "$hex" "$work/in.hex"
export PINDREL_STANDIN_MEMORY=$work/chip.bin
# shellcheck source=tests/win/chip.sh
source "$(dirname "$0")/chip.sh"
failures=0
check() {
  if "$@"; then echo "ok: $*"; else echo "FAIL: $*"; failures=$((failures + 1)); fi
}
not() { ! "$@"; }
# probe MODE [MODE-ARGS...] -- ARGS: window-probe.exe on app/pindrel.exe, its report in
# $work/probe.txt.
probe() {
  local -a mode=()
  while [ "$1" != -- ]; do mode+=("$1"); shift; done
  shift
  (cd "$work" && "$wine" "${probe_exe:-window-probe.exe}" "${mode[@]}" "$work/out.txt" -- "app/${exe_name:-pindrel.exe}" "$@") \
    >"$work/probe.txt" 2>&1
}
step() { [ -z "$only" ] || [ "$only" = "$1" ]; }
in_report() { grep -qF -- "$1" "$work/probe.txt"; }
report() { echo "--- $1"; cat "$work/probe.txt"; }

if step layout; then
  PINDREL_STANDIN_DEVICES=0 probe layout detect --; rc=$?; report "the form without a device"
  check test $rc -eq 0
  probe layout bootloader --; rc=$?; report "the form with the bootloader"
  check test $rc -eq 0
fi

if step no-dll; then
  mkdir -p "$work/bare"; cp "$exe" "$work/bare/pindrel.exe"
  exe_name=../bare/pindrel.exe probe no-dll -- ; rc=$?; report "no mpusbapi.dll"
  check test $rc -eq 0
fi

if step flash; then
  # The simulated bootloader answers at once: the lines come faster than the window idles.
  probe upload -- --simulate --upload-file in.hex; report "flash on the simulated bootloader"
  check in_report "upload ended: OK"
  check in_report "ok: the memo showed the text it held"
  rm -f "$work/chip.bin"
  probe upload -- --upload-file in.hex; report "flash"
  check in_report "upload ended: OK"
  check chip_equals_file "$work/in.hex"
  check mark_is 0000
  # A name outside ASCII reaches the loader intact.
  cp "$hex" "$work/grün – 1.hex"; rm -f "$work/chip.bin"
  probe upload -- --upload-file "grün – 1.hex"; report "flash from a non-ASCII name"
  check in_report "upload ended: OK"
  check chip_equals_file "$work/in.hex"
  rm -f "$work/chip.bin"
  PINDREL_STANDIN_FAULT=unplug:4 probe upload -- --upload-file in.hex; report "unplugged during the upload"
  check in_report "upload ended: transfer failed"
  check in_report "## "
  check mark_is ffff
  check not chip_equals_file "$work/in.hex"
fi

if step file-dialog; then
  # The dialog offers the file named on the command line and takes a name outside ASCII.
  cp "$hex" "$work/grün – 2.hex"; rm -f "$work/chip.bin"
  chosen='Z:'${work//\//\\}'\grün – 2.hex'
  probe file-dialog blink.hex "$chosen" -- blink.hex; rc=$?; report "the file dialog"
  check test $rc -eq 0
  check chip_equals_file "$work/in.hex"
fi

if step responsive; then
  # 44 MB: the example's records again and again (the same bytes, so no notes), then the end.
  grep -v '^:00000001FF' "$work/in.hex" >"$work/big.hex"
  while [ "$(stat -c %s "$work/big.hex")" -lt $((44 * 1000 * 1000)) ]; do
    cat "$work/big.hex" "$work/big.hex" >"$work/bigger.hex" && mv "$work/bigger.hex" "$work/big.hex"
  done
  { head -c $((44 * 1000 * 1000)) "$work/big.hex" | sed '$d'; echo ":00000001FF"; } >"$work/bigger.hex"
  mv "$work/bigger.hex" "$work/big.hex"
  rm -f "$work/chip.bin"
  probe responsive -- --upload-file big.hex; rc=$?; report "responsiveness with $(stat -c %s "$work/big.hex") bytes"
  check test $rc -eq 0
  rm -f "$work/big.hex"
fi

if step close-at-error; then
  printf ':10080000ZZ\n' >"$work/bad.hex"
  mv "$work/app/pindrel.exe" "$work/app/PINDREL.exe"
  exe_name=PINDREL.exe probe close-at-error -- --upload-file bad.hex; rc=$?; report "close while the error dialog is up"
  check test $rc -eq 0
fi
if step station-layout; then
  # With the counters of a batch, all of them shown.
  probe_exe=station-probe.exe probe layout -- --station in.hex --simulate --log st.jsonl --count 1
  rc=$?; report "the station window's layout"
  check test $rc -eq 0
fi

if step station-batch; then
  probe_exe=station-probe.exe probe batch st.jsonl -- --station in.hex --simulate --log st.jsonl --count 3 \
    --sim-plan attach@0.2:1-1,attach@0.4:1-2,attach@0.6:1-3 --sim-fault stuck@0x800:1-2
  rc=$?; report "a simulated batch of three boards, 1-2 failing"
  check test $rc -eq 0
fi
[ $failures -eq 0 ]
