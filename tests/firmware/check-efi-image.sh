#!/usr/bin/env bash
# Checks that a linked image is something UEFI firmware loads as an x64
# boot-service driver, by reading its PE/COFF headers directly:
#   - a PE image for machine x86-64 (0x8664) with a PE32+ optional header;
#   - subsystem 11, EFI boot service driver (its memory stays allocated
#     until ExitBootServices, unlike an application's);
#   - base relocations present and not stripped: firmware loads the image
#     wherever its pool has room and relocates it;
#   - no import directory: nothing in firmware resolves DLL imports.
# Prints one line per failed condition and exits non-zero if any failed.
set -euo pipefail
image=${1:?usage: check-efi-image.sh IMAGE.efi}
[ -f "$image" ] || { echo "$image: no such file"; exit 1; }
size=$(stat -c %s "$image")

# Little-endian unsigned value of WIDTH (1, 2 or 4) bytes at OFFSET.
read_le() {
  local offset=$1 width=$2
  if ((offset + width > size)); then
    echo "$image: truncated, header field at offset $offset lies past the end" >&2
    exit 1
  fi
  od -An -tu"$width" -j "$offset" -N "$width" "$image" | tr -d ' '
}

if [ "$(read_le 0 2)" != $((0x5A4D)) ]; then
  echo "$image: no MZ signature, not a PE image"
  exit 1
fi
pe=$(read_le 0x3C 4)
if [ "$(read_le "$pe" 4)" != $((0x00004550)) ]; then
  echo "$image: no PE signature at offset $pe"
  exit 1
fi
coff=$((pe + 4))
optional=$((coff + 20))

machine=$(read_le "$coff" 2)
characteristics=$(read_le $((coff + 18)) 2)
magic=$(read_le "$optional" 2)
status=0
fail() {
  echo "$image: $1"
  status=1
}
((machine == 0x8664)) || fail "machine is $(printf 0x%04x "$machine"), not x86-64 (0x8664)"
if ((magic != 0x20B)); then
  fail "optional header magic is $(printf 0x%03x "$magic"), not PE32+ (0x20b)"
  exit $status
fi

# PE32+ optional header: Subsystem at 68, NumberOfRvaAndSizes at 108, data
# directories (RVA, size) from 112: import table is entry 1, base
# relocation table entry 5.
subsystem=$(read_le $((optional + 68)) 2)
directories=$(read_le $((optional + 108)) 4)
((subsystem == 11)) || fail "subsystem is $subsystem, not 11 (EFI boot service driver)"
((characteristics & 0x0001)) && fail "relocations are stripped (IMAGE_FILE_RELOCS_STRIPPED)"
import_size=0
relocation_size=0
((directories > 1)) && import_size=$(read_le $((optional + 112 + 1 * 8 + 4)) 4)
((directories > 5)) && relocation_size=$(read_le $((optional + 112 + 5 * 8 + 4)) 4)
((import_size == 0)) || fail "has an import directory ($import_size bytes); firmware cannot resolve imports"
((relocation_size > 0)) || fail "has no base relocations; firmware could only load it at its link address"
exit $status
