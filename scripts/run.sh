#!/usr/bin/env bash
# Sets up, builds and runs memband on this machine: every core, a table on standard output.
# Installs what building it needs with apt-get (through sudo when not run as root); the
# arguments go to memband (memband --help tells them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release \
  -DMEMBAND_BUILD_TESTS=OFF -DMEMBAND_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build build/run --target memband -j "$(nproc)" > /dev/null
exec build/run/apps/memband "$@"
