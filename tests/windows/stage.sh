#!/usr/bin/env bash
# The windows stage of scripts/test.sh: the program's Windows side, run under Wine.
#
#   stage.sh <native build folder>
#
# 1. The Qt-free SendInput sink and GDI grabber, cross-built and run by run-wine-test.sh
#    (CTest label "wine").
# 2. The whole program and the client tool, cross-built with MinGW-w64 against the Qt for Windows
#    kept beside the checkout (../shared/toolchains/qt-6.4.2-mingw-w64.tar.xz;
#    REMOTE_WINDOWS_QT_ARCHIVE names another), unpacked into
#    build/windows/qt and never into the source tree; packaged as a Windows user gets it
#    (build/windows/app/package/KelvoRemoteServer, its zip and its setup program, with an older
#    version's setup program beside it); then driven under Wine by tst_wine_app,
#    tst_wine_browser and tst_wine_installer of the native build (CTest label "wine-app").
# Without the archive step 2 is skipped, saying so, on a developer's machine; under CI
# (CI=true) a missing archive fails the stage, since a pass would then have checked nothing
# of the program on Windows.
#
# Then the figures tst_wine_app wrote of the program streaming both profiles, beside a bare GDI
# grab with the program's JPEG encoder (gdi_jpeg_reference), and gdi_reference_bench prints how long Wine's bare GDI takes to grab the desktop beside the
# program's own grabber (figures only).
#
# Both kinds run side by side, after both builds: each test has its own Wine prefix, display and
# wineserver.
#
#   stage.sh --build <native build folder>
#                      only cross-builds, ahead of the stage: step 1's programs, and with the
#                      archive Qt for Windows unpacked and the program (step 2's build)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build_only=false
if [ "${1:-}" = --build ]; then
  build_only=true
  shift
fi
native=${1:?usage: stage.sh [--build] <native build folder>}
archive_name=qt-6.4.2-mingw-w64.tar.xz
windows="$root/build/windows"
app="$windows/app"
# An older version's setup program, made from the same package, for the upgrade over it.
older_installer="$windows/older/KelvoRemoteServer-0.9.0-setup.exe"

# Where the native build's wine tests find their programs (tests/windows/CMakeLists.txt).
echo "--- cross-building the Qt-free Windows realisations with MinGW-w64 (warnings are errors)"
REMOTE_WINE_BUILD_DIR="$native/tests/windows" "$here/run-wine-test.sh" --build || exit 1

run_wine_tests() { # run_wine_tests LABEL-ARGS...
  echo "--- under Wine: $*"
  REMOTE_WINDOWS_BUILD="$app" REMOTE_WINDOWS_QT="${qt:-}" REMOTE_WINE_PREFIX="$windows/prefix" \
    REMOTE_WINDOWS_OLDER_INSTALLER="$older_installer" \
    ctest --test-dir "$native" --output-on-failure --no-tests=error --timeout 900 \
    -j "$(nproc)" "$@"
  local status=$?
  # A run that aborted leaves the program's Windows processes behind; a finished one has
  # ended them already. Each test's prefix is named after the stage's ("prefix-browser", ...).
  local prefix
  for prefix in "$windows"/prefix "$windows"/prefix-*; do
    [ -d "$prefix" ] &&
      WINEPREFIX="$prefix" "${REMOTE_WINESERVER:-/usr/lib/wine/wineserver}" -k 2>/dev/null
  done
  return "$status"
}

archive=${REMOTE_WINDOWS_QT_ARCHIVE:-}
beside="$(cd "$root/.." && pwd)/shared/toolchains/$archive_name"
if [ -z "$archive" ] && [ -f "$beside" ]; then
  archive=$beside
fi
if [ -z "$archive" ]; then
  $build_only && exit 0
  if [ "${CI:-}" = true ]; then
    echo "--- FAILED: the whole program for Windows: no $beside" \
      "(REMOTE_WINDOWS_QT_ARCHIVE names another archive); under CI it is not skipped"
    exit 1
  fi
  echo "--- SKIPPED: the whole program for Windows: no $beside" \
    "(REMOTE_WINDOWS_QT_ARCHIVE names another archive; under CI=true this fails the stage)"
  run_wine_tests -L wine -LE wine-app
  exit
fi
if [ ! -f "$archive" ]; then
  echo "--- FAILED: REMOTE_WINDOWS_QT_ARCHIVE names $archive, which is not there"
  exit 1
fi

# Unpacked again only when the archive changed.
qt_dir="$windows/qt"
stamp="$(stat -c '%s %Y' "$archive") $archive"
if [ "$(cat "$qt_dir/.archive" 2>/dev/null)" != "$stamp" ]; then
  echo "--- unpacking $archive into $qt_dir"
  rm -rf "$qt_dir" && mkdir -p "$qt_dir" && tar -C "$qt_dir" -xJf "$archive" || exit 1
  printf '%s\n' "$stamp" >"$qt_dir/.archive"
fi
qt="$qt_dir/prefix"

echo "--- cross-building the program and the client tool with MinGW-w64 (warnings are errors)"
cmake -S "$root" -B "$app" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW-w64.cmake" -DREMOTE_WINDOWS_QT="$qt" \
  -DREMOTE_WERROR=ON -DREMOTE_BENCH=OFF >/dev/null &&
  cmake --build "$app" -- --quiet &&
  cmake --build "$app" --target windows_installer | grep -- '^-- ' &&
  mkdir -p "$(dirname "$older_installer")" &&
  cmake -DCONFIG="$app/windows-installer.cmake" -DVERSION=0.9.0 -DCOMPRESSOR=zlib \
    -DOUTFILE="$older_installer" -P "$root/cmake/make-windows-installer.cmake" | grep -- '^-- ' ||
  exit 1
$build_only && exit 0

rm -rf "$windows"/prefix "$windows"/prefix-*
figures="$native/tests/windows/wine-stream-figures.txt"
rm -f "$figures"
run_wine_tests -L wine || exit 1

# Figures, not a test: tst_wine_app's stream at both profiles beside the bare reference.
if [ -f "$figures" ]; then
  echo "--- under Wine, 1920x1080: the program streaming to the client tool, beside a bare GDI" \
    "grab and the same JPEG encoder on one thread (tst_wine_app)"
  cat "$figures"
fi

# Figures, not a test (a few seconds): Wine's own GDI grab beside the program's grabber.
echo "--- under Wine, 1920x1080: the bare GDI grab beside the program's (gdi_reference_bench)"
REMOTE_WINE_BUILD_DIR="$native/tests/windows" REMOTE_WINE_MONITORS=1080p \
  "$here/run-wine-test.sh" gdi_reference_bench 2>/dev/null || exit 1
