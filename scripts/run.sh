#!/usr/bin/env bash
# Builds and runs memband_d on Linux. Needs a C++ compiler, CMake and make, and nothing
# else; apt-get installs whichever of them is missing, where apt-get exists.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake > /dev/null || missing+=(cmake)
command -v make > /dev/null || missing+=(make)
command -v c++ > /dev/null || command -v g++ > /dev/null || command -v clang++ > /dev/null ||
  missing+=(g++)
if [[ ${#missing[@]} -ne 0 ]]; then
  if ! command -v apt-get > /dev/null; then
    echo "run.sh: install ${missing[*]} first" >&2
    exit 1
  fi
  as_root=()
  if [[ "$(id -u)" -ne 0 ]]; then as_root=(sudo); fi
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release \
  -DMEMBAND_BUILD_TESTS=OFF -DMEMBAND_BUILD_BENCHMARKS=OFF -DMEMBAND_BUILD_MEMBAND=OFF > /dev/null
cmake --build build/run --target memband_d -j "$(nproc)" > /dev/null
exec build/run/apps/memband_d
