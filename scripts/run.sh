#!/usr/bin/env bash
# Builds everything needed and runs the simulator on its default platform.
# Extra arguments go to `tavix-sim run`, e.g. ./scripts/run.sh --json
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build.sh" >/dev/null
exec "${TAVIX_BUILD_DIR:-$top/build}/tools/tavix-sim" run "$@"
