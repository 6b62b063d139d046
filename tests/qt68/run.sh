#!/usr/bin/env bash
# Builds the project against Qt 6.8 with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer, inside a Debian 13 root made with debootstrap (tests/debian-root),
# and runs the unit and integration tests under them: one build checks both the newer Qt and
# the sanitizers, where two builds of the whole suite did before. Then, in the same root, the
# built server on GNOME's own desktop portal: the dialog at the first start only, the restore
# token at the second (tests/gnome-portal/restore-token.sh).
#   tests/qt68/run.sh [build-dir]     build-dir defaults to <checkout>/build/qt68
#   tests/qt68/run.sh --prepare       only makes the root and installs its packages
#   tests/qt68/run.sh --build [dir]   that, and the build, without running the tests
# The root lives in $REMOTE_CACHE_DIR/debian13-qt68 (default <checkout>/build/cache) and is
# kept between runs: debootstrap runs only when the root is missing or unfinished, apt only
# when the package list or the mirror changed. The checkout is mounted read-only at /src and
# the build dir at /build inside the root.
# Tests that need MinGW/Wine, the QEMU guest or OCR (labels windows, wine, vm, ocr) are left out.
# REMOTE_QT68_CTEST_ARGS adds ctest options, e.g. "-R tst_e2e --repeat until-fail:5";
# REMOTE_JOBS sets build and test parallelism (2). Needs root: debootstrap, chroot and mounts.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
prepare_only=false
build_only=false
case ${1:-} in
--prepare) prepare_only=true; shift ;;
--build) build_only=true; shift ;;
esac
build_dir=$(realpath -m "${1:-$repo/build/qt68}")
. "$repo/tests/debian-root/debian-root.sh"
droot_tag=qt68
droot_dir="$droot_cache/debian13-qt68"
droot_suite=trixie
jobs=${REMOTE_JOBS:-2}
excluded_labels='^(windows|wine|vm|wayland|ocr)$'
# Packages of the test list that serve only the Windows, guest-VM, fuzzing, formatting and
# packaging checks, the wayland stage's sway and KWin rows, or the roots themselves; none of them
# is used inside this root.
excluded_packages='^(g\+\+-mingw-.*|mingw-.*|wine.*|qemu-.*|ovmf|busybox-static|bluez.*|tesseract-ocr|clang|clang-format|libclang-rt-.*|debootstrap|git|desktop-file-utils|appstream|lintian|file|dpkg-dev|python3|kmod|xz-utils|zstd|sway|xdg-desktop-portal-wlr|kwin-wayland|xdg-desktop-portal-kde|qtwayland5)$'
# The restore-token run on GNOME's own portal: the desktop portal, its GNOME back-end (which
# shows the dialog), and the compositor with PipeWire that both hand the session to; a GTK
# window (zenity's entry) that text is typed and pasted into through that portal.
portal_packages=(mutter pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-gnome zenity)

start_all=$SECONDS
passed=0
failed=0

stage() { # stage NAME COMMAND...
  local name=$1 start=$SECONDS
  shift
  echo
  echo "=== $name ==="
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed in $((SECONDS - start)) s ==="
  else
    failed=$((failed + 1))
    echo "=== $name: FAILED after $((SECONDS - start)) s ==="
    finish
  fi
}

finish() {
  echo
  if [ "$failed" -eq 0 ] && [ "$prepare_only" = true ]; then
    droot_say "root and packages ready in $((SECONDS - start_all)) s"
  elif [ "$failed" -eq 0 ] && [ "$build_only" = true ]; then
    droot_say "built against Qt ${qt_version:-?} in Debian 13, with the sanitizers, in $((SECONDS - start_all)) s"
  elif [ "$failed" -eq 0 ]; then
    droot_say "built and tested against Qt ${qt_version:-?} in Debian 13, with the sanitizers, in $((SECONDS - start_all)) s"
  else
    droot_say "FAILED after $((SECONDS - start_all)) s"
  fi
  echo "qt68: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && exit 0
  exit 1
}

packages() {
  "$repo/scripts/install-deps.sh" test || return 1
  mapfile -t packages < <({ "$repo/scripts/install-deps.sh" --list test |
    grep -Ev "$excluded_packages"; printf '%s\n' "${portal_packages[@]}"; } | sort -u)
  droot_say "packages: ${packages[*]}"
  droot_install "${packages[@]}"
}

build() {
  qt_version=$(chroot "$droot_dir" dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null)
  droot_say "Qt in the root: ${qt_version:-unknown}"
  mkdir -p "$build_dir"
  droot_mount_system && droot_bind "$repo" /src ro && droot_bind "$build_dir" /build || return 1
  # The benchmarks and the other stages' programs are not run here; line tables (-g1) are all a
  # failing test's output and the sanitizers' reports need; a unity build (a few files compiled
  # as one) since every file on its own is built on the host.
  droot_in_offline cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 \
    -DREMOTE_WERROR=ON -DREMOTE_SANITIZE=ON -DREMOTE_BENCH=OFF -DREMOTE_STAGE_PROGRAMS=OFF ||
    return 1
  # Keep going past a failure, so one run lists everything that does not build with Qt 6.8.
  droot_in_offline cmake --build /build -j "$jobs" -- -k 0
}

run_tests() {
  # Qt 6.8 asks the desktop portal for its settings version at every GUI program's start, and
  # the watcher of that call is freed only by an event loop that runs after its answer; programs
  # that end before it (most tests, and every server a test stops) leak it, and the root has no
  # portal to answer. Qt's own switch leaves the question out; nothing here uses the portal
  # through Qt.
  # shellcheck disable=SC2086 # the extra options are split into words on purpose
  droot_in_offline env QT_NO_XDG_DESKTOP_PORTAL=1 \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="suppressions=/src/tests/sanitizer/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir /build --output-on-failure --no-tests=error -j "$jobs" --timeout 600 \
    -LE "$excluded_labels" ${REMOTE_QT68_CTEST_ARGS:-}
}

# The built server twice on GNOME's own desktop portal (xdg-desktop-portal 1.20 and its GNOME
# back-end on headless mutter 48): the first start's dialog answered at the keyboard, the second
# start restored from the kept token with no dialog (tests/gnome-portal/restore-token.sh). Under
# the same sanitizers as the suite.
run_restore_token() {
  droot_in_offline env QT_NO_XDG_DESKTOP_PORTAL=1 \
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1" \
    LSAN_OPTIONS="suppressions=/src/tests/sanitizer/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    /src/tests/gnome-portal/restore-token.sh /build
}

droot_begin
stage "debian 13 root" droot_bootstrap
stage "packages" packages
# --prepare: only the root and its packages, ahead of time (scripts/test.sh does it beside its
# own build); the next run reuses both.
[ "$prepare_only" = true ] && finish
stage "build" build
# --build: the tests are left for a later run, which finds the build done.
[ "$build_only" = true ] && finish
stage "ctest" run_tests
stage "restore token" run_restore_token
finish
