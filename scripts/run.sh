#!/usr/bin/env bash
# Sets up, builds and runs memband_d on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native > /dev/null
cmake --build --preset native --target memband_d -j "$(nproc)" > /dev/null
exec build/native/apps/memband_d
