#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a fixed time, each from a copy of its
# seed corpus. A crash leaves its input in <build>/fuzz-findings/<target>/: add it to the
# target's corpus folder, where the normal test suite replays it from then on.
#
#   scripts/fuzz.sh <fuzz-build-dir> [seconds-per-target]
#
# A fuzz build: CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DREMOTE_FUZZ=ON
#               cmake --build build/fuzz --target fuzzers
set -uo pipefail
build=${1:?usage: fuzz.sh <fuzz-build-dir> [seconds]}
seconds=${2:-20}
list="$build/fuzzers.tsv"
[ -s "$list" ] || { echo "no fuzzers listed in $list"; exit 1; }

passed=0
failed=0
while IFS=$'\t' read -r name binary corpus; do
  work="$build/fuzz-work/$name"
  findings="$build/fuzz-findings/$name"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp -r "$corpus"/. "$work"/
  echo "--- $name: ${seconds}s from $(find "$corpus" -type f | wc -l) seeds"
  if ASAN_OPTIONS="detect_leaks=1" "$binary" "$work" -max_total_time="$seconds" \
    -max_len=20000 -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$findings/" \
    -print_final_stats=1 >"$build/fuzz-$name.log" 2>&1; then
    echo "$name: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$name.log" | awk '{print $2}') runs, no crash"
    passed=$((passed + 1))
  else
    echo "$name: FAILED, findings in $findings:"
    tail -n 40 "$build/fuzz-$name.log"
    failed=$((failed + 1))
  fi
done <"$list"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
