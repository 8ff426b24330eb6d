#!/usr/bin/env bash
# Installs the Debian packages that building MEMBAND needs; with --all also those of the
# Windows and 64-bit ARM cross builds, wine, qemu and the test tools. Installs only what is
# missing.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libbenchmark-dev)
# memband: command line, topology, JSON.
packages+=(pkg-config libcli11-dev libhwloc-dev nlohmann-json3-dev)
# memband sweep and scaling: plots, and the test that parses them as XML.
packages+=(gnuplot-nox python3)
# Man pages from --help (groff reads them in the tests), and the Debian packages of the
# programs (cpack -G DEB).
packages+=(help2man groff-base dpkg-dev)
if [[ "${1:-}" == "--all" ]]; then
  packages+=(g++-mingw-w64-i686 wine wine32:i386 clang libclang-rt-14-dev locales tzdata)
  packages+=(g++-aarch64-linux-gnu qemu-user-static libgtest-dev:arm64 libhwloc-dev:arm64)
  # The loader and C++ runtime under / that the ARM programs run with under qemu.
  packages+=(libc6:arm64 libstdc++6:arm64)
  # memband_mpi and its tests under mpirun.
  packages+=(libopenmpi-dev openmpi-bin)
fi
# The emulated two-node machine of the placement test (tests/numa), without the graphical
# front ends qemu recommends.
bare_packages=()
if [[ "${1:-}" == "--all" ]]; then
  bare_packages+=(qemu-system-x86 busybox-static cpio)
fi

as_root=()
if [[ "$(id -u)" -ne 0 ]]; then as_root=(sudo); fi

# The packages of the arguments that are not installed, one a line.
missing_of() {
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      echo "$package"
    fi
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_bare < <(missing_of "${bare_packages[@]}")
if [[ ${#missing[@]} -ne 0 ]]; then
  for arch in i386 arm64; do
    if [[ " ${missing[*]} " == *":$arch "* ]] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      "${as_root[@]}" dpkg --add-architecture "$arch"
    fi
  done
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    "${missing[@]}"
fi
if [[ ${#missing_bare[@]} -ne 0 ]]; then
  if [[ ${#missing[@]} -eq 0 ]]; then "${as_root[@]}" apt-get update -q; fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends "${missing_bare[@]}"
fi
# Its kernel: the Debian kernel package's image, unpacked once into a cache, not installed.
if [[ "${1:-}" == "--all" ]]; then
  "${as_root[@]}" bash "$(dirname "$0")/../tests/numa/guest.sh" --fetch-kernel
fi

# A comma-decimal locale, for the test that the report does not depend on the locale.
if [[ "${1:-}" == "--all" ]] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

