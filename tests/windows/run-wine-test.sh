#!/usr/bin/env bash
# Runs one of the Windows test programs of mingw/ under Wine on a private Xvfb display.
#
#   run-wine-test.sh <test-name>
#   run-wine-test.sh --build       only builds every test program, ahead of the runs
#
# The MinGW-w64 project is configured and built (incrementally, under a lock, so parallel tests
# share one build) into $REMOTE_WINE_BUILD_DIR, default build/wine in the source tree. Each
# test gets its own Wine prefix there: the first run in a new prefix takes about ten seconds
# to set it up. The script starts and stops its own Xvfb and wineserver.
set -euo pipefail

name=${1:?usage: run-wine-test.sh <test-name> | --build}
here=$(cd "$(dirname "$0")" && pwd)
build=${REMOTE_WINE_BUILD_DIR:-$here/../../build/wine}
wine=${REMOTE_WINE:-/usr/lib/wine/wine64}
wineserver=${REMOTE_WINESERVER:-/usr/lib/wine/wineserver}
mkdir -p "$build"

(
  flock 9
  if [ ! -f "$build/mingw/build.ninja" ]; then
    cmake -S "$here/mingw" -B "$build/mingw" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/MinGW-w64.cmake" >/dev/null
  fi
  if [ "$name" = --build ]; then
    cmake --build "$build/mingw" -- --quiet
  else
    cmake --build "$build/mingw" --target "$name"
  fi
) 9>"$build/build.lock"
[ "$name" = --build ] && exit 0

work=$(mktemp -d)
xvfb_pid=""
export WINEPREFIX="$build/prefix-$name"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
# REMOTE_WINE_MONITORS=two: two monitors of different sizes, as Xinerama heads (without RandR,
# whose single output Wine would take for the only monitor).
# REMOTE_WINE_MONITORS=1080p: one 1920x1080 monitor, the stream's high profile (the benchmark).
screens=(-screen 0 1024x768x24)
if [ "${REMOTE_WINE_MONITORS:-one}" = two ]; then
  screens=(+xinerama -extension RANDR -screen 0 1920x1080x24 -screen 1 1280x1024x24)
elif [ "${REMOTE_WINE_MONITORS:-one}" = 1080p ]; then
  screens=(-screen 0 1920x1080x24)
fi
# A display number of this script's own, as the tests' XvfbServer takes: the Wine tests run side
# by side, some in network namespaces of their own where each could take :0, and Xvfb names the
# keymap it compiles at start after its display, one file for all.
Xvfb ":$((1000 + $$ % 50000))" -displayfd 5 "${screens[@]}" -noreset -nolisten tcp \
  5>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 150); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not report a display" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
unset WAYLAND_DISPLAY

# No Mono or Gecko installer prompts while the prefix is set up; no debug chatter.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
"$wine" "$build/mingw/$name.exe"
