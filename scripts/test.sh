#!/usr/bin/env bash
# Runs every test: host unit and scenario tests, the real-firmware boot in
# QEMU, and the sanitizer build with a bounded fuzzing run of each parser of
# outside input.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

echo "== host build and tests"
"$top/scripts/build.sh"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

echo "== formatting and static checks"
"$top/scripts/lint.sh" "$top/build"

echo "== sanitizer build (address, undefined) with fuzzers"
san="$top/build-sanitize"
CC=clang CXX=clang++ cmake -S "$top" -B "$san" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_WERROR=ON \
  -DTAVIX_SANITIZE=ON -DTAVIX_BUILD_FUZZERS=ON -DTAVIX_BUILD_EFI=OFF >/dev/null
cmake --build "$san" --parallel
ctest --test-dir "$san" --output-on-failure -j "$jobs" -LE firmware
"$top/scripts/fuzz.sh" "$san" "${TAVIX_FUZZ_SECONDS:-30}"
