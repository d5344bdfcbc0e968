#!/usr/bin/env bash
# pindrel-cli.exe under wine against the stand-in DLL, through the real DLL backend:
#   run-standin.sh --wine LOADER --cli EXE --dll DLL --partial-dll DLL --hex FILE --work DIR
set -uo pipefail
while [ $# -gt 0 ]; do
  case $1 in
    --wine) wine=$2 ;; --cli) cli=$2 ;; --dll) dll=$2 ;; --partial-dll) partial=$2 ;;
    --hex) hex=$2 ;; --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -x "${wine:-}" ] || { echo "wine not found"; exit 77; }
rm -rf "$work"; mkdir -p "$work/app" "$work/bare" "$work/partial" "$work/broken" "$work/planted"
cp "$cli" "$work/app/pindrel-cli.exe"; cp "$dll" "$work/app/mpusbapi.dll"
cp "$cli" "$work/bare/pindrel-cli.exe"
cp "$cli" "$work/partial/pindrel-cli.exe"; cp "$partial" "$work/partial/mpusbapi.dll"
cp "$cli" "$work/broken/pindrel-cli.exe"; echo "not a DLL" >"$work/broken/mpusbapi.dll"
cp "$dll" "$work/planted/mpusbapi.dll"; cp "$hex" "$work/planted/in.hex"
export PINDREL_STANDIN_MEMORY=$work/chip.bin
failures=0
# expect CODE TEXT-IN-OUTPUT -- [--bare|--partial|--broken|--planted] ARGS: one run of the tool
# in app/, or in bare/ (no DLL), partial/ (a DLL short of one function) or broken/ (a file of
# the DLL's name that is no DLL), from work/; --planted runs bare/'s tool from planted/, a
# folder that holds the DLL.
expect() {
  local code=$1 text=$2 dir=app cwd=$work; shift 3
  case $1 in
    --bare | --partial | --broken) dir=${1#--}; shift ;;
    --planted) dir=bare; cwd=$work/planted; shift ;;
  esac
  local out rc run="$dir/pindrel-cli.exe $* (run in work${cwd#"$work"})"
  out=$(cd "$cwd" && "$wine" "$work/$dir/pindrel-cli.exe" "$@" 2>&1); rc=$?
  if [ "$rc" -ne "$code" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL: $run gave $rc (expected $code, with \"$text\"):"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $run -> $rc"
  fi
}
# shellcheck source=tests/win/chip.sh
source "$(dirname "$0")/chip.sh"
check() {
  if "$@"; then echo "ok: $*"; else echo "FAIL: $*"; failures=$((failures + 1)); fi
}
not() { ! "$@"; }

cp "$hex" "$work/in.hex"
expect 0 "" -- flash in.hex
check chip_equals_file "$work/in.hex"
check mark_is 0000
expect 0 "" -- verify in.hex
expect 0 "" -- read back.hex
# What was read back is what the chip holds: it verifies, and the file's data sits in it.
expect 0 "" -- verify back.hex
check chip_equals_file "$work/back.hex"
[ -s "$work/back.hex" ] || { echo "FAIL: read wrote nothing"; failures=$((failures + 1)); }
# Unix-style absolute paths are files, not Windows options.
expect 0 "" -- verify "$work/in.hex"
# A chip that no longer matches the file fails verify; an unplug in the middle fails flash.
rm -f "$work/chip.bin"
PINDREL_STANDIN_FAULT=unplug:4 expect 5 "" -- flash in.hex
check mark_is ffff
check not chip_equals_file "$work/in.hex"
rm -f "$work/chip.bin"
expect 1 "" -- verify in.hex
# No DLL beside the program nor on the search path: exit 3, naming it and where it looked.
expect 3 "cannot find mpusbapi.dll: looked in the program's folder" -- --bare flash in.hex
# Nor is one in the folder the user works in taken: it is no place the program trusts.
expect 3 "cannot find mpusbapi.dll" -- --planted flash in.hex
# A folder on PATH is: the planted one, named there.
rm -f "$work/chip.bin"
WINEPATH='Z:'${work//\//\\}'\planted' expect 0 "" -- --bare flash in.hex
check chip_equals_file "$work/in.hex"
# A file of that name that is no DLL is reported with its path, not passed over.
expect 3 "broken\mpusbapi.dll (Windows error 193): it is no DLL a" -- --broken flash in.hex
# A DLL of that name without one of the six functions: exit 3, naming the function.
expect 3 "has no function _MPUSBClose" -- --partial flash in.hex
[ $failures -eq 0 ]
