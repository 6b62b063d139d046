#!/usr/bin/env bash
# Builds the project and runs its unit and integration tests against Qt 6.8, inside a
# Debian 13 root made with debootstrap in the build tree:
#   test-qt68.sh [build-tree]        build-tree defaults to <repo>/build
# The root lives in <build-tree>/debian13-root and is kept between runs: debootstrap runs
# only when the root is missing or unfinished, apt only when the package list or the mirror
# changed. The mirror is the main Debian archive of this machine's own apt configuration.
# The source tree is mounted read-only at /src; the build is made in /build inside the root.
# Tests that need MinGW/Wine or the QEMU guest (labels windows, wine, vm) are left out.
# REMOTE_QT68_CTEST_ARGS adds ctest options, e.g. "-R tst_e2e --repeat until-fail:5";
# REMOTE_JOBS sets build and test parallelism (2); REMOTE_DEBIAN_MIRROR overrides the mirror.
# Needs root: debootstrap, chroot and bind mounts.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_tree=$(realpath -m "${1:-$repo/build}")
rootfs="$build_tree/debian13-root"
suite=trixie
state="$rootfs/var/lib/remote-qt68"
jobs=${REMOTE_JOBS:-2}
excluded_labels='^(windows|wine|vm|wayland)$'
# Packages of the test list that serve only the Windows, guest-VM, fuzzing and formatting
# checks, or this script itself; none of them is used inside the root. (dbus stays: the desktop
# portal's tests run their own session bus.)
excluded_packages='^(g\+\+-mingw-.*|mingw-.*|wine.*|qemu-.*|ovmf|busybox-static|bluez.*|tesseract-ocr|clang|clang-format|debootstrap)$'

start_all=$SECONDS
child=""
passed=0
failed=0

# Commands are shown on fd 3 (the terminal or CI log) even where their output goes to a file.
exec 3>&1
say() { echo "[qt68] $*" >&3; }
run() { # prints a host command, then runs it
  echo "+ $*" >&3
  "$@" 3>&- 9>&-
}

case $rootfs in *[[:space:]]*)
  say "the build tree path must not contain white space: $build_tree"
  exit 2
  ;;
esac
[ "$(id -u)" -eq 0 ] || {
  say "needs root for debootstrap, chroot and mounts"
  exit 2
}

# Mount points under the root, deepest first, read from the kernel so that mounts left by
# a run that was killed outright are found too.
mounts_under_root() {
  awk -v r="$rootfs/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

unmount_all() {
  local m
  for m in $(mounts_under_root); do
    umount "$m" 2>/dev/null || umount -l "$m" || say "could not unmount $m"
  done
}

cleanup() {
  local status=$?
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    kill -TERM -- "-$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  unmount_all
  if [ -n "$(mounts_under_root)" ]; then
    say "mounts are left under $rootfs: $(mounts_under_root | tr '\n' ' ')"
    [ "$status" -eq 0 ] && status=1
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT
trap 'say "terminated"; exit 143' TERM

# Runs a command in its own process group in the background and waits for it, so that a
# signal to this script is handled at once and the trap can end the whole group.
run_child() {
  # fds 3 and 9 (the lock) stay here: a process left behind must not hold the lock.
  setsid "$@" 3>&- 9>&- &
  child=$!
  wait "$child"
  local status=$?
  child=""
  return "$status"
}

chroot_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive CI="${CI:-}")

in_root() { # with the network, for apt
  echo "+ (root) $*" >&3
  run_child chroot "$rootfs" "${chroot_env[@]}" "$@"
}

# Builds and tests run in a network namespace of their own with only loopback up: they
# cannot reach outside, and their ports, X displays (abstract sockets) and discovery
# broadcasts cannot meet those of builds running on the host at the same time.
offline=true
unshare --net -- true 2>/dev/null || {
  offline=false
  say "no network namespace available here: builds and tests share the host network"
}
in_root_offline() {
  echo "+ (root, loopback only) $*" >&3
  if $offline; then
    run_child unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
      chroot "$rootfs" "${chroot_env[@]}" "$@"
  else
    run_child chroot "$rootfs" "${chroot_env[@]}" "$@"
  fi
}

# The root gets its own /proc, /sys, /dev and /dev/shm, not binds of the host's: removing
# the build tree while a killed run left them mounted must never reach the host's devices.
mount_system() {
  local d
  for d in proc sys dev; do mkdir -p "$rootfs/$d"; done
  run mount -t proc proc "$rootfs/proc" || return 1
  run mount -t sysfs -o ro sysfs "$rootfs/sys" || return 1
  run mount -t tmpfs -o mode=755,nosuid dev "$rootfs/dev" || return 1
  for d in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$d"
    mknod -m 666 "$rootfs/dev/$name" c "$major" "$minor" || return 1
  done
  mkdir -p "$rootfs/dev/pts" "$rootfs/dev/shm"
  run mount -t devpts -o newinstance,ptmxmode=0666 devpts "$rootfs/dev/pts" || return 1
  ln -s pts/ptmx "$rootfs/dev/ptmx"
  ln -s /proc/self/fd "$rootfs/dev/fd"
  ln -s /proc/self/fd/0 "$rootfs/dev/stdin"
  ln -s /proc/self/fd/1 "$rootfs/dev/stdout"
  ln -s /proc/self/fd/2 "$rootfs/dev/stderr"
  run mount -t tmpfs -o mode=1777,nosuid,nodev shm "$rootfs/dev/shm" || return 1
}

mount_source() {
  mkdir -p "$rootfs/src" "$rootfs/build"
  run mount --bind "$repo" "$rootfs/src" || return 1
  run mount -o remount,bind,ro "$rootfs/src" || return 1
}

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
  if [ "$failed" -eq 0 ]; then
    say "built and tested against Qt ${qt_version:-?} in Debian 13 in $((SECONDS - start_all)) s"
  else
    say "FAILED after $((SECONDS - start_all)) s"
  fi
  echo "qt68: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && exit 0
  exit 1
}

host_tools() {
  "$repo/scripts/install-deps.sh" test || return 1
  mirror=${REMOTE_DEBIAN_MIRROR:-$("$repo/scripts/qt68/debian-mirror.sh")} || return 1
  say "mirror: $mirror"
  mapfile -t packages < <("$repo/scripts/install-deps.sh" --list test |
    grep -Ev "$excluded_packages" | sort -u)
  say "packages: ${packages[*]}"
}

bootstrap() {
  if [ -f "$state/bootstrapped" ]; then
    say "reusing the root in $rootfs"
    return 0
  fi
  if [ -e "$rootfs" ]; then
    # The source tree is bound from the same file system, which --one-file-system does not
    # tell apart: removing through a mount left in place would delete the sources.
    if [ -n "$(mounts_under_root)" ]; then
      say "refusing to remove $rootfs while something is mounted under it"
      return 1
    fi
    say "removing an unfinished root"
    rm -rf --one-file-system "$rootfs" || return 1
  fi
  mkdir -p "$build_tree"
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg log="$build_tree/debian13-bootstrap.log"
  say "debootstrap log: $log"
  echo "+ debootstrap --variant=minbase --components=main $suite $rootfs $mirror" >&3
  if ! run_child debootstrap --variant=minbase --components=main --keyring="$keyring" \
    "$suite" "$rootfs" "$mirror" >"$log" 2>&1; then
    tail -n 20 "$log"
    return 1
  fi
  mkdir -p "$state" && touch "$state/bootstrapped"
}

install_packages() {
  local wanted
  wanted=$(printf 'mirror %s\nsuite %s\n' "$mirror" "$suite"; printf '%s\n' "${packages[@]}")
  if [ "$wanted" = "$(cat "$state/packages" 2>/dev/null)" ]; then
    say "package list unchanged since the last run: apt is not run"
    return 0
  fi
  printf 'deb %s %s main\ndeb %s %s-updates main\n' "$mirror" "$suite" "$mirror" "$suite" \
    >"$rootfs/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf"
  # Packages installed here must not start services in the root.
  printf '#!/bin/sh\nexit 101\n' >"$rootfs/usr/sbin/policy-rc.d"
  chmod +x "$rootfs/usr/sbin/policy-rc.d"
  local log="$build_tree/debian13-apt.log"
  say "apt log: $log"
  mount_system || return 1
  if ! { in_root apt-get update && in_root apt-get install -y --no-install-recommends \
    "${packages[@]}" && in_root apt-get clean; } >"$log" 2>&1; then
    tail -n 30 "$log"
    return 1
  fi
  unmount_all
  printf '%s\n' "$wanted" >"$state/packages"
}

build() {
  qt_version=$(chroot "$rootfs" dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null)
  say "Qt in the root: ${qt_version:-unknown}"
  mount_system && mount_source || return 1
  in_root_offline cmake -S /src -B /build/remote -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DREMOTE_WERROR=ON || return 1
  # Keep going past a failure, so one run lists everything that does not build with Qt 6.8.
  in_root_offline cmake --build /build/remote -j "$jobs" -- -k 0
}

run_tests() {
  # shellcheck disable=SC2086 # the extra options are split into words on purpose
  in_root_offline ctest --test-dir /build/remote --output-on-failure --no-tests=error \
    -j "$jobs" --timeout 300 -LE "$excluded_labels" ${REMOTE_QT68_CTEST_ARGS:-}
}

mkdir -p "$build_tree"
# Two runs on one root would fight over its mounts and its apt state.
exec 9>"$build_tree/debian13-root.lock"
flock -n 9 || {
  say "another run holds $build_tree/debian13-root.lock; waiting for it"
  flock 9
}
unmount_all

stage "host tools" host_tools
stage "debian 13 root" bootstrap
stage "packages" install_packages
stage "build" build
stage "ctest" run_tests
finish
