#!/usr/bin/env bash
# Installs the Debian packages that building MEMBAND needs; with --all also those of the
# Windows cross build, wine and the test tools. Installs only what is missing.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libbenchmark-dev)
if [[ "${1:-}" == "--all" ]]; then
  packages+=(g++-mingw-w64-i686 wine wine32:i386 clang libclang-rt-14-dev)
fi

as_root=()
if [[ "$(id -u)" -ne 0 ]]; then as_root=(sudo); fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}"
