#!/usr/bin/env bash
# The version resource of pindrel-cli.exe, read back with windres:
#   check-version-resource.sh WINDRES EXE
set -euo pipefail
rc=$("$1" -i "$2" -J coff -O rc)
failures=0
for want in 'LANGUAGE 7, 1' 'FILEVERSION 2, 0, 0, 0' 'PRODUCTVERSION 1, 0, 0, 0' 'BLOCK "040704E4"' \
  'VALUE "FileVersion", "2.0.0.0"' 'VALUE "ProductVersion", "1.0.0.0"' 'VALUE "Translation", 0x407, 1252'; do
  if [[ "$rc" != *"$want"* ]]; then echo "FAIL: no '$want' in the version resource"; failures=$((failures + 1)); fi
done
[ $failures -eq 0 ] || { echo "$rc"; exit 1; }
echo "ok: German (0x0407), code page 1252, file version 2.0.0.0, product version 1.0.0.0"
