#!/usr/bin/env bash
# Every mutable global of the driver core must sit in the image-state section
# (MODULE_STATE), so that each host image load starts from load-time values.
# A global in .data or .bss would silently keep its value across loads.
set -euo pipefail
lib=${1:?usage: check-module-state.sh LIBRARY}
bad=$(objdump -t "$lib" | awk '
  $0 ~ /^[0-9a-f]+ / {
    # columns: value flags... section size name
    for (i = 1; i <= NF; i++) if ($i ~ /^\.(data|bss|tbss|tdata)/) { sec = $i; name = $NF
      if (sec ~ /^\.data\.rel\.ro/) next
      if (name == sec) next
      print sec, name; next }
  }' | sort -u)
if [ -n "$bad" ]; then
  echo "Mutable globals outside the image-state section (mark them MODULE_STATE):"
  echo "$bad" | c++filt
  exit 1
fi
