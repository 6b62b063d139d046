#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs the whole suite.
# Every test that needs a display starts its own private Xvfb server.
#
# Stages can be chosen for a quicker local run: REMOTE_TEST_STAGES="build ctest".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test || exit 1

all_stages="format build ctest sanitize fuzz windows qt68 bluetooth-vm soak wayland"
stages=${REMOTE_TEST_STAGES:-$all_stages}
fuzz_seconds=${REMOTE_FUZZ_SECONDS:-20}
build="$root/build/test"
passed=0
failed=0
failures=()

stage() { # stage NAME COMMAND...
  local name=$1
  shift
  case " $stages " in *" $name "*) ;; *) return 0 ;; esac
  echo
  echo "=== $name ==="
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed in $((SECONDS - start)) s ==="
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED after $((SECONDS - start)) s ==="
  fi
}

format_check() {
  local files
  mapfile -t files < <(git -C "$root" ls-files '*.cpp' '*.h')
  [ ${#files[@]} -eq 0 ] && return 0
  (cd "$root" && clang-format --dry-run -Werror "${files[@]}")
}

build_main() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREMOTE_WERROR=ON \
    >/dev/null && cmake --build "$build" -- --quiet
}

need_build() {
  [ -f "$build/build.ninja" ] || { echo "no build in $build: run the build stage first"; return 1; }
}

run_ctest() {
  need_build || return 1
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 -LE 'wine|wayland'
}

# The Windows side under Wine: the Qt-free realisations, then the whole program cross-built with
# MinGW-w64 and driven as a phone would (skipped, saying so, without the Qt for Windows archive).
run_windows() {
  need_build || return 1
  "$root/tests/windows/stage.sh" "$build"
}

# The whole suite again with AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer.
run_sanitizers() {
  local dir="$root/build/sanitize"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREMOTE_WERROR=ON \
    -DREMOTE_SANITIZE=ON -DREMOTE_BENCH=OFF >/dev/null && cmake --build "$dir" -- --quiet || return 1
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 600 -LE 'wine|wayland'
}

# libFuzzer over the command parser and both line framings, a fixed short time each.
run_fuzzers() {
  local dir="$root/build/fuzz"
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DREMOTE_FUZZ=ON -DREMOTE_BENCH=OFF >/dev/null || return 1
  cmake --build "$dir" --target fuzzers -- --quiet || return 1
  "$root/scripts/fuzz.sh" "$dir" "$fuzz_seconds"
}

run_qt68() {
  "$root/scripts/test-qt68.sh"
}

# The guest's virtual controllers (btvirt) now and then fail a pairing or a link on their own
# (tests/bluetooth-vm/README.md); a failed run is repeated once, and both results are shown.
run_bluetooth_vm() {
  need_build || return 1
  "$root/tests/bluetooth-vm/run.sh" "$build" && return 0
  echo "bluetooth-vm: the guest run failed; running it once more"
  "$root/tests/bluetooth-vm/run.sh" "$build"
}

run_soak() {
  need_build || return 1
  "$root/tests/soak/soak.sh" "$build" "${REMOTE_SOAK_SECONDS:-20}"
}

# The built server on headless mutter 43 with PipeWire, through a portal of the tests' own
# (tests/wayland/run-session.sh). Installs the compositor first (about 90 packages, a minute or
# two the first time); the test itself takes under a minute. Prints the figures it measured, or
# on failure the end of its output.
run_wayland() {
  need_build || return 1
  "$root/scripts/install-deps.sh" wayland || return 1
  local log="$build/wayland-stage.log" status
  ctest --test-dir "$build" --timeout 300 -L wayland -V >"$log" 2>&1
  status=$?
  # A skip means the compositor was missing after all: not a pass.
  grep -q 'Skipped\|Not Run' "$log" && status=1
  if [ "$status" -eq 0 ]; then
    sed -En 's/^[0-9]+: //; /^(run-session: mutter|QINFO|Totals)/p' "$log"
  else
    sed -E 's/^[0-9]+: //' "$log" | tail -n 150
    echo "(all of it: $log)"
  fi
  return "$status"
}

stage format format_check
stage build build_main
stage ctest run_ctest
stage windows run_windows
stage sanitize run_sanitizers
stage fuzz run_fuzzers
stage qt68 run_qt68
stage bluetooth-vm run_bluetooth_vm
stage soak run_soak
stage wayland run_wayland

echo
if [ "$failed" -gt 0 ]; then
  echo "failed stages: ${failures[*]}"
fi
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
