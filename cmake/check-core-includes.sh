#!/usr/bin/env bash
# The driver core may include only its own headers and the freestanding
# integer, size and argument headers; never the simulator or a platform layer.
# The engine library (gal/) and the display records (display/) sit below the
# UEFI face (driver/) and never include it.
set -euo pipefail
src=${1:?usage: check-core-includes.sh SRC_DIR}
status=0
while IFS= read -r line; do
  file=${line%%:*}
  rest=${line#*:}; rest=${rest#*:}
  inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$rest")
  case "$inc" in
    "<stdint.h>"|"<stddef.h>"|"<stdarg.h>"|'"TavixBuildConfig.h"') continue ;;
    \"sim/*|\"platform/*|\"../*) echo "$file: core includes outside src/: $inc"; status=1 ;;
    \"driver/*) case "$file" in
                   "$src"/gal/*|"$src"/display/*|"$src"/base/*|"$src"/uefi/*)
                     echo "$file: includes the UEFI face from below it: $inc"; status=1 ;;
                 esac ;;&
    \"*) path=${inc#\"}; path=${path%\"}
         [ -f "$src/$path" ] || [ -f "$(dirname "$file")/$path" ] || { echo "$file: include not found in src/: $inc"; status=1; } ;;
    *) echo "$file: core uses a hosted library header: $inc"; status=1 ;;
  esac
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "$src" --include='*.h' --include='*.cpp')
exit $status
