#!/usr/bin/env bash
# Boots the guest prepared by prepare.sh and runs one guest script in it.
#   boot.sh <cache-dir> <guest-script> [build-dir]
# The guest script sees the build dir as $btvm_build. BTVM_TIMEOUT bounds the run (seconds).
# The guest's console is shown and kept in <cache-dir>/out/console.log; <cache-dir>/out is also
# the guest's writable share, at the same path. Exits non-zero when any check printed FAIL, when
# none printed PASS, or when the guest did not finish in time.
set -uo pipefail
cache=$(cd "$1" && pwd)
script=$(realpath "$2")
build=$(realpath "${3:-.}")
limit=${BTVM_TIMEOUT:-300}
out="$cache/out"
rm -rf "$out" && mkdir -p "$out"

start=$SECONDS
timeout --foreground -k 5 "$limit" qemu-system-x86_64 -accel tcg -m 1G -smp 2 -nographic -no-reboot -nic none \
  -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.cpio.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 btvm_script=$script btvm_out=$out btvm_build=$build" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs "local,path=$out,mount_tag=out,security_model=none" \
  </dev/null 2>&1 | tr -d '\r' | tee "$out/console.log"
status=${PIPESTATUS[0]}
echo "guest run took $((SECONDS - start)) s"

passed=$(grep -c '^PASS: ' "$out/console.log")
failed=$(grep -c '^FAIL: ' "$out/console.log")
if [ "$status" -ne 0 ]; then
  echo "FAIL: guest did not finish cleanly (qemu status $status, 124 is a timeout)"
  failed=$((failed + 1))
fi
grep -q '^guest: script exited with 0$' "$out/console.log" || {
  echo "FAIL: guest script did not exit with 0"
  failed=$((failed + 1))
}
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
