#!/usr/bin/env bash
# Fuzzes for as long as asked: every target of BUILD_DIR/fuzz (or the ones
# named) at once, each in its own process, each for SECONDS (default 600).
#
#   scripts/fuzz-long.sh build-sanitize 3600
#   scripts/fuzz-long.sh build-sanitize 600 gmbus_reply_fuzz vbt_fuzz
#
# Each target starts from its corpus in fuzz/corpus/<target>/ and its working
# corpus in WORK/<target>/ (WORK is $TAVIX_FUZZ_WORK, default
# BUILD_DIR/fuzz-work), which keeps every new input between runs. At the end
# the inputs that reach new coverage are merged into fuzz/corpus/<target>/,
# ready to commit; an input that made a target fail is left in
# WORK/<target>/ and named, to be fixed and then added to the corpus.
# TAVIX_FUZZ_FORKS=N runs N processes per target (libFuzzer -fork).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz-long.sh BUILD_DIR [SECONDS] [TARGET...]}
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))
work=${TAVIX_FUZZ_WORK:-$build/fuzz-work}
forks=${TAVIX_FUZZ_FORKS:-1}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  shopt -s nullglob
  for program in "$build"/fuzz/*_fuzz; do
    targets+=("$(basename "$program")")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz (configure with -DTAVIX_BUILD_FUZZERS=ON)"; exit 1; }

fork_option=()
[ "$forks" -gt 1 ] && fork_option=(-fork="$forks" -ignore_crashes=0)

declare -A pids
for name in "${targets[@]}"; do
  program="$build/fuzz/$name"
  [ -x "$program" ] || { echo "no fuzz target $program"; exit 1; }
  mkdir -p "$work/$name/corpus" "$top/fuzz/corpus/$name"
  echo "fuzzing $name for ${seconds}s (log: $work/$name/log)"
  "$program" -max_total_time="$seconds" -print_final_stats=1 "${fork_option[@]}" \
    -artifact_prefix="$work/$name/" "$work/$name/corpus" "$top/fuzz/corpus/$name" >"$work/$name/log" 2>&1 &
  pids[$name]=$!
done

status=0
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    before=$(ls "$top/fuzz/corpus/$name" | wc -l)
    "$build/fuzz/$name" -merge=1 "$top/fuzz/corpus/$name" "$work/$name/corpus" >>"$work/$name/log" 2>&1
    after=$(ls "$top/fuzz/corpus/$name" | wc -l)
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | tail -1 | grep -o '[0-9]*$' || true)
    echo "$name: done, ${runs:-?} inputs run, $((after - before)) new corpus entries in fuzz/corpus/$name"
  else
    echo "FAILED: $name found a problem; the input and the log are in $work/$name/"
    tail -30 "$work/$name/log"
    status=1
  fi
done
exit $status
