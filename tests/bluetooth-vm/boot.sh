#!/usr/bin/env bash
# Boots the guest prepared by prepare.sh and runs one guest script in it.
#   boot.sh <cache-dir> <guest-script> <build-dir>
# The guest script sees the build dir as $btvm_build and a writable folder,
# <build-dir>/bluetooth-vm/out, as $btvm_out at the same path as on the host; the guest script's
# folder and the build dir stay visible even under a folder the guest mounts afresh (/tmp). The console is shown and kept in out/console.log.
# BTVM_TIMEOUT bounds the run in seconds. Exits with QEMU's status (124 on a timeout).
set -uo pipefail
cache=$(cd "$1" && pwd)
script=$(realpath "$2")
build=$(realpath "$3")
out="$build/bluetooth-vm/out"
rm -rf "$out" && mkdir -p "$out"

timeout --foreground -k 5 "${BTVM_TIMEOUT:-300}" qemu-system-x86_64 -accel tcg -m 1G -smp 2 \
  -nographic -no-reboot -nic none \
  -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 btvm_script=$script btvm_out=$out btvm_build=$build btvm_keep=$(dirname "$script"),$build" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$out,mount_tag=out,security_model=none" \
  </dev/null 2>&1 | tr -d '\r' | tee "$out/console.log"
exit "${PIPESTATUS[0]}"
