#!/usr/bin/env bash
# The emulated two-node machine: boots the Debian kernel under qemu-system-x86_64 with two
# NUMA nodes (processors 0-1 and 1 GiB on node 0, processors 2-3 and 1 GiB on node 1,
# distance 20 between them), runs one program inside and powers off.
#
#   guest.sh OUTDIR PROGRAM [ARG...]   run PROGRAM ARG... in the guest
#   guest.sh --fetch-kernel            download and unpack the kernel, once (scripts/setup.sh)
#
# The guest is a minimal initramfs: busybox, PROGRAM and the libraries it links (as ldd
# lists them). PROGRAM's standard output comes out through the second serial port into
# OUTDIR/stdout; its standard error and the kernel's console go to OUTDIR/console.log.
# Exit status: PROGRAM's; 77 when the host lacks what the guest needs (said on standard
# error); 124 when the guest did not power off within MEMBAND_GUEST_TIMEOUT seconds (240);
# 1 when the guest ended without saying how PROGRAM ended.
#
# MEMBAND_GUEST_KERNEL names another kernel image; MEMBAND_GUEST_ACCEL=kvm asks for KVM
# (the default is TCG: nested KVM can hang where /dev/kvm exists but does not work).
set -euo pipefail

kernel_dir=/var/cache/memband/guest-kernel
kernel="${MEMBAND_GUEST_KERNEL:-$kernel_dir/vmlinuz}"

fetch_kernel() {
  if [[ -f "$kernel_dir/vmlinuz" ]]; then return 0; fi
  if [[ "$(dpkg --print-architecture 2>/dev/null)" != amd64 ]]; then
    echo "guest kernel: not an amd64 Debian system; the emulated machine's test will be skipped" >&2
    return 0
  fi
  local package work
  package="$(apt-cache depends --no-recommends --no-suggests linux-image-amd64 |
    awk '$1 == "Depends:" { print $2; exit }')"
  if [[ -z "$package" ]]; then
    echo "guest kernel: apt-cache names no kernel for linux-image-amd64" >&2
    return 1
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' RETURN
  (cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$package")
  dpkg-deb --fsys-tarfile "$work"/"$package"_*.deb |
    tar -x -C "$work" --wildcards './boot/vmlinuz-*'
  mkdir -p "$kernel_dir"
  cp "$work"/boot/vmlinuz-* "$kernel_dir/vmlinuz.partial"
  mv "$kernel_dir/vmlinuz.partial" "$kernel_dir/vmlinuz"
  echo "guest kernel: $package in $kernel_dir/vmlinuz"
}

if [[ "${1:-}" == "--fetch-kernel" ]]; then
  fetch_kernel
  exit
fi
if [[ $# -lt 2 ]]; then
  echo "usage: guest.sh OUTDIR PROGRAM [ARG...] | guest.sh --fetch-kernel" >&2
  exit 2
fi
outdir="$1"
program="$2"
shift 2

skip() {
  echo "emulated two-node machine not available: $1" >&2
  exit 77
}
qemu="$(command -v qemu-system-x86_64)" || skip "no qemu-system-x86_64 (scripts/setup.sh --all installs qemu-system-x86)"
busybox="$(command -v busybox)" || skip "no busybox (scripts/setup.sh --all installs busybox-static)"
command -v cpio > /dev/null || skip "no cpio (scripts/setup.sh --all installs it)"
[[ -r "$kernel" ]] || skip "no guest kernel at $kernel (scripts/setup.sh --all fetches it)"
[[ -x "$program" ]] || { echo "guest.sh: $program is not a program" >&2; exit 2; }

root="$outdir/root"
rm -rf "$root"
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp"

# Copies a program and every library ldd lists for it, each to the path it has here.
copy_with_libraries() {
  local file="$1" target="$2" library
  cp -L "$file" "$root/$target"
  while read -r library; do
    mkdir -p "$root/$(dirname "$library")"
    cp -L "$library" "$root/$library"
  done < <(ldd "$file" 2> /dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
}
copy_with_libraries "$busybox" bin/busybox
name="$(basename "$program")"
copy_with_libraries "$program" "bin/$name"

# A word in single quotes, so that the guest's shell takes it as one word and never as code.
shell_quote() {
  local word="${1//\'/\'\\\'\'}"
  printf "'%s'" "$word"
}
command_line="$(shell_quote "/bin/$name")"
for argument in "$@"; do
  command_line+=" $(shell_quote "$argument")"
done
cat > "$root/init" << EOF
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sysfs /sys
/bin/busybox mount -t devtmpfs devtmpfs /dev
/bin/busybox stty -F /dev/ttyS1 raw -echo
cd /tmp
$command_line > /dev/ttyS1 2> /dev/ttyS0
echo "memband-guest-status \$?" > /dev/ttyS0
/bin/busybox poweroff -f
EOF
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 > "$outdir/initramfs.gz"

accel="${MEMBAND_GUEST_ACCEL:-tcg}"
rm -f "$outdir/console.log" "$outdir/stdout"
status=0
timeout --kill-after=10 "${MEMBAND_GUEST_TIMEOUT:-240}" "$qemu" \
  -machine q35 -cpu max -smp 4 -m 2G -accel "$accel" \
  -object memory-backend-ram,id=memory0,size=1G \
  -object memory-backend-ram,id=memory1,size=1G \
  -numa node,nodeid=0,memdev=memory0,cpus=0-1 \
  -numa node,nodeid=1,memdev=memory1,cpus=2-3 \
  -numa dist,src=0,dst=1,val=20 \
  -kernel "$kernel" -initrd "$outdir/initramfs.gz" \
  -append "console=ttyS0 quiet panic=-1" \
  -nodefaults -no-reboot -display none -monitor none \
  -serial "file:$outdir/console.log" -serial "file:$outdir/stdout" || status=$?
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "guest.sh: the guest did not power off in time; its console:" >&2
  tail -n 30 "$outdir/console.log" >&2 || true
  exit 124
fi
ended="$(grep -a -o 'memband-guest-status [0-9]*' "$outdir/console.log" | tail -n 1 || true)"
if [[ -z "$ended" ]]; then
  echo "guest.sh: the guest ended (qemu status $status) without saying how $name ended; its console:" >&2
  tail -n 30 "$outdir/console.log" >&2 || true
  exit 1
fi
exit "${ended##* }"
