#!/usr/bin/env bash
# Sets up, builds and runs memband on this machine: every core, a table on standard output.
# Installs what building it needs with apt-get (through sudo when not run as root); the
# arguments go to memband (memband --help tells them). What it is doing goes to standard
# error, a few lines; the build's own output to build/run/build.log, shown when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf 'run.sh: %s\n' "$*" >&2; }
log=build/run/build.log
failed() {
  [[ -t 2 ]] && printf '\n' >&2
  tail -n 40 "$log" >&2
  say "$1 failed; the whole log: $log"
  exit 1
}

say "checking the packages that building memband needs (scripts/setup.sh)"
bash scripts/setup.sh >&2

mkdir -p build/run
started=$SECONDS
say "configuring build/run"
cmake -S . -B build/run -DCMAKE_BUILD_TYPE=Release \
  -DMEMBAND_BUILD_TESTS=OFF -DMEMBAND_BUILD_BENCHMARKS=OFF > "$log" 2>&1 ||
  failed "configuring"

jobs="$(nproc)"
say "building memband with $jobs jobs (about a minute the first time; log: $log)"
# On a terminal one line shows how far the build is.
show_progress() {
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >> "$log"
    if [[ -t 2 && "$line" =~ ^\[\ *([0-9]+)%\] ]]; then
      printf '\rrun.sh: building memband: %3d%%' "${BASH_REMATCH[1]}" >&2
    fi
  done
}
cmake --build build/run --target memband -j "$jobs" 2>&1 | show_progress || failed "building"
[[ -t 2 ]] && printf '\n' >&2
say "built in $((SECONDS - started)) s; running build/run/apps/memband${*:+ $*}"
exec build/run/apps/memband "$@"
