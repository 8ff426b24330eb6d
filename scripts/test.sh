#!/usr/bin/env bash
# Sets up, builds and tests everything: the Linux programs and unit tests, the 32-bit
# Windows programs under wine, and the unit tests under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --all
jobs="$(nproc)"

cmake --preset windows -DMEMBAND_WERROR=ON
cmake --build --preset windows -j "$jobs"

cmake --preset native -DMEMBAND_WERROR=ON -DMEMBAND_WINDOWS_BUILD_DIR="$PWD/build/windows"
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"
