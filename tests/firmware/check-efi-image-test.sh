#!/usr/bin/env bash
# The image check must accept the linked driver and reject each way an image
# can be unloadable as a boot-service driver. Each case patches one header
# field of a copy of the driver and expects the check to fail naming it.
set -euo pipefail
image=${1:?usage: check-efi-image-test.sh IMAGE.efi CHECK-SCRIPT WORKDIR}
check=${2:?}
work=${3:?}
mkdir -p "$work"

if ! output=$("$check" "$image"); then
  echo "the check rejects the driver image itself:"
  echo "$output"
  exit 1
fi

le32() { od -An -tu4 -j "$1" -N 4 "$image" | tr -d ' '; }
pe=$(le32 0x3C)
coff=$((pe + 4))
optional=$((coff + 20))

# Writes WIDTH little-endian bytes of VALUE at OFFSET of FILE.
patch() {
  local file=$1 offset=$2 width=$3 value=$4 bytes="" i
  for ((i = 0; i < width; i++)); do
    bytes+=$(printf '\\x%02x' $(((value >> (8 * i)) & 0xFF)))
  done
  printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# name | offset | width | value | text the check must print
cases=(
  "application subsystem|$((optional + 68))|2|10|not 11"
  "32-bit machine|$coff|2|$((0x14C))|not x86-64"
  "PE32 header|$optional|2|$((0x10B))|not PE32+"
  "relocations stripped|$((coff + 18))|2|$((0x23))|stripped"
  "no relocation directory|$((optional + 112 + 5 * 8 + 4))|4|0|no base relocations"
  "an import directory|$((optional + 112 + 1 * 8 + 4))|4|40|import directory"
  "not a PE file|0|2|0|no MZ signature"
)
status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name offset width value expected <<<"$entry"
  copy="$work/${name// /-}.efi"
  cp "$image" "$copy"
  patch "$copy" "$offset" "$width" "$value"
  if output=$("$check" "$copy"); then
    echo "FAIL: image with $name was accepted"
    status=1
  elif ! grep -q -- "$expected" <<<"$output"; then
    echo "FAIL: image with $name rejected without saying '$expected':"
    echo "$output"
    status=1
  fi
done
exit $status
