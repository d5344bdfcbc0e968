#!/usr/bin/env bash
# pindrel-cli.exe under wine against the stand-in DLL, through the real DLL backend:
#   run-standin.sh --wine LOADER --cli EXE --dll DLL --hex FILE --work DIR
set -uo pipefail
while [ $# -gt 0 ]; do
  case $1 in
    --wine) wine=$2 ;; --cli) cli=$2 ;; --dll) dll=$2 ;; --hex) hex=$2 ;; --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -x "${wine:-}" ] || { echo "wine not found"; exit 77; }
rm -rf "$work"; mkdir -p "$work/app" "$work/bare"
cp "$cli" "$work/app/pindrel-cli.exe"; cp "$dll" "$work/app/mpusbapi.dll"
cp "$cli" "$work/bare/pindrel-cli.exe"
export PINDREL_STANDIN_MEMORY=$work/chip.bin
failures=0
# expect CODE TEXT-IN-OUTPUT -- ARGS: one run of the tool in app/ (or bare/ with --bare).
expect() {
  local code=$1 text=$2 dir=app; shift 3
  if [ "$1" = --bare ]; then dir=bare; shift; fi
  local out rc
  out=$(cd "$work" && "$wine" "$dir/pindrel-cli.exe" "$@" 2>&1); rc=$?
  if [ "$rc" -ne "$code" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL: pindrel-cli.exe $* gave $rc (expected $code, with \"$text\"):"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: pindrel-cli.exe $* -> $rc"
  fi
}
cp "$hex" "$work/in.hex"
expect 0 "" -- flash in.hex
expect 0 "" -- verify in.hex
expect 0 "" -- read back.hex
# What was read back is what the chip holds: it verifies, and the file's data sits in it.
expect 0 "" -- verify back.hex
[ -s "$work/back.hex" ] || { echo "FAIL: read wrote nothing"; failures=$((failures + 1)); }
# Unix-style absolute paths are files, not Windows options.
expect 0 "" -- verify "$work/in.hex"
# A chip that no longer matches the file fails verify; an unplug in the middle fails flash.
rm -f "$work/chip.bin"
PINDREL_STANDIN_FAULT=unplug:4 expect 5 "" -- flash in.hex
rm -f "$work/chip.bin"
expect 1 "" -- verify in.hex
# No DLL beside the program nor on the search path: exit 3, naming it and where it looked.
expect 3 "mpusbapi.dll" -- --bare flash in.hex
[ $failures -eq 0 ]
