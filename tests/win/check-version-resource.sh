#!/usr/bin/env bash
# The version resource of pindrel-cli.exe or pindrel.exe, read back with windres; with
# --window also the window's empty descriptive fields and its manifest for common controls 6:
#   check-version-resource.sh WINDRES EXE [--window]
set -euo pipefail
rc=$("$1" -i "$2" -J coff -O rc)
failures=0
wants=('LANGUAGE 7, 1' 'FILEVERSION 2, 0, 0, 0' 'PRODUCTVERSION 1, 0, 0, 0' 'BLOCK "040704E4"'
  'VALUE "FileVersion", "2.0.0.0"' 'VALUE "ProductVersion", "1.0.0.0"' 'VALUE "Translation", 0x407, 1252')
if [ "${3:-}" = --window ]; then
  for field in CompanyName FileDescription InternalName LegalCopyright OriginalFilename ProductName; do
    wants+=("VALUE \"$field\", \"\"")
  done
fi
for want in "${wants[@]}"; do
  if [[ "$rc" != *"$want"* ]]; then echo "FAIL: no '$want' in the version resource"; failures=$((failures + 1)); fi
done
if [ "${3:-}" = --window ] && ! grep -aq 'Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$2"; then
  echo "FAIL: no manifest asking for common controls 6"; failures=$((failures + 1))
fi
[ $failures -eq 0 ] || { echo "$rc"; exit 1; }
echo "ok: German (0x0407), code page 1252, file version 2.0.0.0, product version 1.0.0.0${3:+, empty descriptive fields, common controls 6}"
