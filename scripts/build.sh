#!/usr/bin/env bash
# Configures and builds the host programs and the firmware image into build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${TAVIX_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_WERROR=ON "$@" >/dev/null
cmake --build "$build" --parallel
