#!/usr/bin/env bash
# Runs the Bluetooth checks against a real BlueZ stack in a small QEMU guest.
#   run.sh <build-dir> [guest-script]
# The guest script defaults to guest-run.sh (the built server and BluetoothConnector);
# guest-plumbing.sh checks the guest alone. Needs what `scripts/install-deps.sh test` installs;
# the kernel and initramfs are cached in $REMOTE_CACHE_DIR/bluetooth-vm (default
# <checkout>/build/cache), the run's output is in <build-dir>/bluetooth-vm/out. Prints PASS/FAIL
# per check and "N passed, N failed" last; exits non-zero on any failure or a timeout.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
script=${2:-$here/guest-run.sh}
cache="$(realpath -m "${REMOTE_CACHE_DIR:-$here/../../build/cache}")/bluetooth-vm"
out="$build/bluetooth-vm/out"

run_start=$SECONDS
# The kernel package download is the only step that can wait on the network.
if ! timeout -k 10 900 "$here/prepare.sh" "$cache"; then
  echo "FAIL: the guest's kernel and initramfs are ready"
  echo "0 passed, 1 failed"
  exit 1
fi
start=$SECONDS
"$here/boot.sh" "$cache" "$script" "$build"
status=$?
echo "guest run took $((SECONDS - start)) s"

results="$out/results.txt"
grep -E '^(PASS|FAIL): ' "$out/console.log" >"$results"
[ "$status" -eq 0 ] || echo "FAIL: guest finished cleanly: QEMU ended with $status (124 is a timeout)" | tee -a "$results"
grep -q '^guest: script exited with 0$' "$out/console.log" ||
  echo "FAIL: the guest script did not exit with 0" | tee -a "$results"

# The window's labels are read back from screenshots the guest took of its X display.
screen_shows() { # screen_shows NAME SHOT TEXT...
  local name=$1 shot="$out/$2" text
  shift 2
  if [ ! -f "$shot" ]; then
    echo "FAIL: $name: no screenshot $shot"
    return
  fi
  text=$(timeout -k 5 120 /usr/bin/python3 "$here/ocr.py" "$shot")
  for want in "$@"; do
    grep -qF "$want" <<<"$text" || { echo "FAIL: $name: \"$want\" not found in: $text"; return; }
  done
  echo "PASS: $name"
}
if [ -f "$out/server.log" ]; then
  {
    screen_shows "window shows the adapter address" window-started.ppm \
      "Bluetooth MAC Address: 00:AA:01:00:00:00" "Disconnected"
    screen_shows "window shows the Bluetooth connection" window-connected.ppm \
      "Connected (Bluetooth)" "Phone actively connected"
    screen_shows "window returns to its disconnected row" window-disconnected.ppm \
      "Disconnected" "Waiting for phone connection..."
  } | tee -a "$results"
fi

passed=$(grep -c '^PASS: ' "$results")
failed=$(grep -c '^FAIL: ' "$results")
[ "$passed" -gt 0 ] || { echo "FAIL: no check ran"; failed=$((failed + 1)); }
echo "whole run took $((SECONDS - run_start)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
