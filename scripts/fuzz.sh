#!/usr/bin/env bash
# The short, bounded fuzzing run of CI: each fuzz target in BUILD_DIR/fuzz
# for SECONDS, one after the other, starting from its corpus in
# fuzz/corpus/<target>/ (new inputs go to a scratch folder and are dropped;
# a failing input is kept there and named). For long runs that keep what they
# find, see scripts/fuzz-long.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-30}
shopt -s nullglob
status=0
for target in "$build"/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="$top/fuzz/corpus/$name"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus" ] && seeds=("$corpus")
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" "$work" "${seeds[@]}" \
       >"$work/log" 2>&1; then
    echo "FAILED: $name found a problem; artifacts in $work"; tail -40 "$work/log"; status=1
  else
    rm -rf "$work"
  fi
done
exit $status
