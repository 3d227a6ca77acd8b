#!/usr/bin/env bash
# Checks the formatting of every C++ file against .clang-format and runs the
# bug-finding checks of .clang-tidy over the driver, simulator, platform glue
# and tool, using the compile commands of BUILD_DIR (default build/).
# Exits non-zero on any finding; fix it, or suppress it on its line with
# NOLINT(check) and the reason beside it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cd "$top"
status=0

echo "== clang-format"
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/tavix-format.$$; then
  grep -E '^[^ ].*(warning|error):' /tmp/tavix-format.$$ | sed 's/: warning: code should be clang-formatted.*//' | sort -u
  echo "formatting differs in the files above: run clang-format -i on them"
  status=1
fi
rm -f /tmp/tavix-format.$$

echo "== clang-tidy"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: build first"; exit 1; }
log=$(mktemp)
run-clang-tidy -extra-arg=-fno-color-diagnostics -p "$build" -j "$(nproc)" -quiet "$top/(src|sim|platform|tools)/" >"$log" 2>&1 || true
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
if grep -qE '(warning|error):' "$log"; then
  grep -E '(warning|error):' "$log" | sort -u
  status=1
fi
rm -f "$log"
exit $status
