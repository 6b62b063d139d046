#!/usr/bin/env bash
# Proves that the test profile of scripts/install-deps.sh is complete, on a Debian 12 as
# minimal as debootstrap makes it (--variant=minbase bookworm):
#   tests/fresh-debian/check.sh                  the cheap proof
#   tests/fresh-debian/check.sh --without PKG    the same with PKG left out of the list (it must
#                                                fail, naming what is missing); may be repeated
#   tests/fresh-debian/check.sh --full           instead, the whole test command in that root, as
#                                                CI runs it (CI=true, no standard input, as root),
#                                                starting from the minimal root as CI starts from
#                                                a fresh machine
# The cheap proof: a fresh copy of the minimal root, `scripts/install-deps.sh test` run inside
# it (with --without, apt-get install of the list less those packages), then, with only
# loopback up, `scripts/test.sh --check-tools` (every command each stage runs, in the Debian
# roots and the QEMU guest included) and a clang fuzz build that links and runs every fuzz
# target. The checkout is mounted read-only at /src, so uncommitted changes count.
# --full clones the checkout's committed HEAD into the root's /tmp (the guest of the
# bluetooth-vm stage mounts a fresh /tmp: the clone's place proves that it copes), puts
# $REMOTE_SHARED_DIR (default: the checkout's ../shared) beside it as CI has it, and runs
# .ci/run there from a cold start; its log is build/fresh-debian/full.log.
# The minimal root is $REMOTE_CACHE_DIR/debian12-minbase (default build/cache), downloaded
# packages are kept in $REMOTE_CACHE_DIR/debs/bookworm; the copy and its builds are in
# build/fresh-debian, removed and made anew at every run. Needs root.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work="$repo/build/fresh-debian"
without=()
full=false
while [ $# -gt 0 ]; do
  case $1 in
  --without) without+=("${2:?--without needs a package}"); shift 2 ;;
  --full) full=true; shift ;;
  *) echo "usage: check.sh [--without PACKAGE]... [--full]"; exit 2 ;;
  esac
done

. "$repo/tests/debian-root/debian-root.sh"
droot_tag=fresh-debian
droot_suite=bookworm
start_all=$SECONDS
results=()
step() { # step NAME COMMAND...: runs a step, stops the whole check at its failure
  local name=$1 start=$SECONDS
  shift
  echo
  echo "=== $name ==="
  if "$@"; then
    results+=("passed  $((SECONDS - start)) s  $name")
    echo "=== $name: passed in $((SECONDS - start)) s ==="
  else
    results+=("FAILED  $((SECONDS - start)) s  $name")
    echo "=== $name: FAILED after $((SECONDS - start)) s ==="
    summary
    exit 1
  fi
}
summary() {
  echo
  echo "fresh-debian: $((SECONDS - start_all)) s in all"
  printf '  %s\n' "${results[@]}"
}

droot_dir="$droot_cache/debian12-minbase"
droot_begin
step "minimal Debian 12 root (debootstrap --variant=minbase bookworm)" droot_bootstrap
base=$droot_dir
mkdir -p "$work"
droot_dir="$work/root"
droot_begin
step "a fresh copy of it" droot_copy "$base"
rm -rf "$work/build"
mkdir -p "$work/build"

install_profile() {
  droot_apt_setup && droot_mount_system && droot_bind "$repo" /src ro && droot_bind "$work/build" /build ||
    return 1
  if [ ${#without[@]} -eq 0 ]; then
    droot_in /src/scripts/install-deps.sh test
  else
    local left_out packages
    left_out=$(printf '%s\n' "${without[@]}")
    mapfile -t packages < <("$repo/scripts/install-deps.sh" --list test | grep -vxF "$left_out")
    echo "left out of the list: ${without[*]}"
    droot_in apt-get update -qq && droot_in apt-get install -y -qq --no-install-recommends \
      "${packages[@]}" >/dev/null
  fi
}
# --full starts the test command on the minimal root itself, as CI starts on a fresh machine:
# it installs what it needs on its own, in its own time.
if $full; then
  full_setup() {
    droot_apt_setup && droot_mount_system && droot_bind "$work/build" /build
  }
  step "apt and the system folders set up in the root" full_setup
elif [ ${#without[@]} -eq 0 ]; then
  step "the test profile installed (scripts/install-deps.sh test)" install_profile
else
  step "the test profile less ${without[*]} installed" install_profile
fi
$full || step "every command of every stage found (scripts/test.sh --check-tools)" \
  droot_in_offline /src/scripts/test.sh --check-tools

fuzz_targets() {
  droot_in_offline sh -c 'CC=clang CXX=clang++ cmake -S /src -B /build/fuzz -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREMOTE_FUZZ=ON -DREMOTE_BENCH=OFF >/dev/null &&
    cmake --build /build/fuzz --target fuzzers -j "${REMOTE_JOBS:-2}" -- --quiet' || return 1
  # Each target runs a few inputs from its seeds: it links and its runtime starts.
  droot_in_offline sh -c 'while IFS="$(printf "\t")" read -r name binary corpus; do
      "$binary" -runs=200 "$corpus" >/build/fuzz/$name.log 2>&1 &&
        echo "$name: linked and ran" || { echo "$name: FAILED"; tail -n 20 /build/fuzz/$name.log; exit 1; }
    done </build/fuzz/fuzzers.tsv'
}
$full || step "the fuzz targets link with clang (REMOTE_FUZZ=ON, target fuzzers)" fuzz_targets

if $full; then
  whole_test_command() {
    local clone=/tmp/kelvo-remote-server shared=${REMOTE_SHARED_DIR:-$repo/../shared}
    git -C "$repo" diff --quiet HEAD || echo "note: uncommitted changes are not in the clone"
    git clone -q --no-hardlinks "$repo" "$droot_dir$clone" || return 1
    echo "clone of $(git -C "$repo" rev-parse --short HEAD) in the root's $clone"
    if [ -d "$shared" ]; then
      cp -rL "$shared" "$droot_dir/tmp/shared"
    else
      echo "note: no shared folder at $shared"
    fi
    echo "log: $work/full.log"
    # As CI runs it: as root, CI=true, no standard input, with the network for apt.
    droot_run_child chroot "$droot_dir" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 CI=true bash "$clone/.ci/run" </dev/null >"$work/full.log" 2>&1
    local status=$?
    grep -E '^=== .*: (passed|FAILED)|^=== set-up|^=== the later|^stages: |^failed stages:' "$work/full.log"
    sed -n '/^stage  *seconds/,/^total/p' "$work/full.log"
    return "$status"
  }
  step "the whole test command in the root (CI=true bash .ci/run)" whole_test_command
fi
summary
