# Sourced by the tests under wine: the chip as the stand-in DLL keeps it in $work/chip.bin.
# The chip as the stand-in keeps it (flash 0x8000 bytes, then EEPROM 256), read on this side
# without the program under test: every data byte of the HEX file in flash, and the mark.
flash_size=$((0x8000))
chip_equals_file() {
  local -a chip
  mapfile -t chip < <(od -An -v -tx1 -w1 "$work/chip.bin" | tr -d ' ')
  [ ${#chip[@]} -eq $((flash_size + 256)) ] || { echo "chip.bin holds ${#chip[@]} bytes"; return 1; }
  local line base=0 count start type i address byte checked=0
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ "${line:0:1}" = : ] || continue
    count=$((16#${line:1:2})); start=$((16#${line:3:4})); type=${line:7:2}
    if [ "$type" = 04 ]; then base=$((16#${line:9:4} << 16)); continue; fi
    [ "$type" = 00 ] || continue
    for ((i = 0; i < count; i++)); do
      byte=${line:$((9 + 2 * i)):2}; address=$((base + start + i))
      [ $address -ge $((0x800)) ] && [ $address -lt $flash_size ] || continue
      if [ "${chip[$address]}" != "${byte,,}" ]; then
        printf 'chip 0x%X holds %s, the file %s\n' "$address" "${chip[$address]}" "$byte"; return 1
      fi
      checked=$((checked + 1))
    done
  done <"$1"
  [ $checked -gt 0 ] || { echo "no program byte checked"; return 1; }
}
mark_is() {
  local mark
  mark=$(od -An -v -tx1 -j $((flash_size + 0xFE)) -N 2 "$work/chip.bin" | tr -d ' ')
  [ "$mark" = "$1" ] || { echo "mark: $mark, expected $1"; return 1; }
}
