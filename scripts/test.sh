#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs the whole suite.
# Every test that needs a display starts its own private Xvfb server.
#
# Stages can be chosen for a quicker local run: REMOTE_TEST_STAGES="build ctest".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test || exit 1

stages=${REMOTE_TEST_STAGES:-"format build ctest"}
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
    >/dev/null && cmake --build "$build"
}

run_ctest() {
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
}

stage format format_check
stage build build_main
stage ctest run_ctest

echo
if [ "$failed" -gt 0 ]; then
  echo "failed stages: ${failures[*]}"
fi
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
