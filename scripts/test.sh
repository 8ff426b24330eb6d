#!/usr/bin/env bash
# Sets up, builds and tests everything: the Linux programs with their unit and
# whole-program tests, the 32-bit Windows programs under wine, the 64-bit ARM programs and
# tests under qemu, the unit tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --all
jobs="$(nproc)"
fuzz_seconds="${MEMBAND_FUZZ_SECONDS:-30}"

cmake --preset windows -DMEMBAND_WERROR=ON
cmake --build --preset windows -j "$jobs"

cmake --preset aarch64 -DMEMBAND_WERROR=ON
cmake --build --preset aarch64 -j "$jobs"
ctest --preset aarch64 -j "$jobs"

cmake --preset native -DMEMBAND_WERROR=ON -DMEMBAND_WINDOWS_BUILD_DIR="$PWD/build/windows"
cmake --build --preset native -j "$jobs"

# GCC 12 gives false maybe-uninitialized warnings under the sanitizers: no -Werror here.
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

cmake --preset fuzz -DMEMBAND_WERROR=ON
cmake --build --preset fuzz -j "$jobs" --target reader_fuzz free_format_fuzz
for target in reader free_format; do
  found="build/fuzz/corpus-$target"
  mkdir -p "$found"
  log="build/fuzz/$target.log"
  if ! "build/fuzz/tests/fuzz/${target}_fuzz" -max_total_time="$fuzz_seconds" \
      -print_final_stats=1 "$found" "tests/fuzz/corpus/$target" > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target ${target}_fuzz failed" >&2
    exit 1
  fi
  grep -E "^Done|stat::number_of_executed_units" "$log"
done

ctest --preset native -j "$jobs"
