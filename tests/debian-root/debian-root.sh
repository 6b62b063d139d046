# Makes and enters Debian roots for the test stages that need another Debian than the host's
# (Qt 6.8 from Debian 13), a machine with nothing but the package itself installed (Debian 12
# for the .deb), or a freshly installed machine (Debian 12 with the test profile).
# Sourced by a stage's script, which sets, before calling droot_begin:
#   droot_tag     the prefix of its log lines, e.g. qt68
#   droot_dir     the root's folder (no white space)
#   droot_suite   the Debian release, e.g. trixie or bookworm
# The stage script then calls, in this order:
#   droot_begin              checks, takes the root's lock, sets the exit trap
#   droot_bootstrap          debootstrap --variant=minbase, unless the root is already made
#   or droot_copy BASE       a fresh copy of a finished root (one that is never changed itself)
#   droot_install PKG...     apt-get install, skipped when the list and mirror are unchanged
#   droot_mount_system       own /proc, /sys, /dev, /dev/shm for the root (not the host's)
#   droot_bind SRC DEST [ro] a host folder inside the root
#   droot_in / droot_in_offline COMMAND...   chroot, with the network or with loopback only
# Every mount under the root is undone on every exit path (and a killed run's leftovers at the
# next start), read from the kernel's own list, deepest first.
# Downloaded packages are kept in $REMOTE_CACHE_DIR/debs/<suite> (default <checkout>/build/cache),
# which debootstrap and apt share, so a root made afresh downloads nothing it had before.
# REMOTE_DEBIAN_MIRROR overrides the mirror, which is otherwise the main Debian archive of this
# machine's own apt configuration. Needs root: debootstrap, chroot and mounts.

droot_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
droot_repo=$(cd "$droot_lib/../.." && pwd)
droot_cache=$(realpath -m "${REMOTE_CACHE_DIR:-$droot_repo/build/cache}")
droot_child=""

# Commands are shown on fd 3 (the terminal or CI log) even where their output goes to a file.
exec 3>&1
droot_say() { echo "[$droot_tag] $*" >&3; }
droot_run() { # prints a host command, then runs it
  echo "+ $*" >&3
  "$@" 3>&- 9>&-
}

# Mount points under the root, deepest first.
droot_mounts() {
  awk -v r="$droot_dir/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

droot_unmount_all() {
  local m
  for m in $(droot_mounts); do
    umount "$m" 2>/dev/null || umount -l "$m" || droot_say "could not unmount $m"
  done
}

droot_cleanup() {
  local status=$?
  if [ -n "$droot_child" ] && kill -0 "$droot_child" 2>/dev/null; then
    kill -TERM -- "-$droot_child" 2>/dev/null
    wait "$droot_child" 2>/dev/null
  fi
  droot_unmount_all
  if [ -n "$(droot_mounts)" ]; then
    droot_say "mounts are left under $droot_dir: $(droot_mounts | tr '\n' ' ')"
    [ "$status" -eq 0 ] && status=1
  fi
  exit "$status"
}

# Runs a command in its own process group in the background and waits for it, so that a
# signal to the script is handled at once and the trap can end the whole group.
droot_run_child() {
  # fds 3 and 9 (the lock) stay here: a process left behind must not hold the lock.
  setsid "$@" 3>&- 9>&- &
  droot_child=$!
  wait "$droot_child"
  local status=$?
  droot_child=""
  return "$status"
}

# The tools this file itself runs on the host, whatever the stage.
droot_host_tools=(debootstrap chroot unshare ip flock mount umount mknod setsid awk)

droot_begin() {
  droot_dir=$(realpath -m "$droot_dir")
  case $droot_dir in *[[:space:]]*)
    droot_say "the root's path must not contain white space: $droot_dir"
    exit 2
    ;;
  esac
  [ "$(id -u)" -eq 0 ] || {
    droot_say "needs root for debootstrap, chroot and mounts"
    exit 2
  }
  local tool missing=()
  for tool in "${droot_host_tools[@]}"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] || {
    droot_say "missing commands: ${missing[*]} (scripts/install-deps.sh test installs them)"
    exit 2
  }
  mkdir -p "$(dirname "$droot_dir")"
  # Two runs on one root would fight over its mounts and its apt state.
  exec 9>"$droot_dir.lock"
  flock -n 9 || {
    droot_say "another run holds $droot_dir.lock; waiting for it"
    flock 9
  }
  trap droot_cleanup EXIT
  trap 'droot_say "interrupted"; exit 130' INT
  trap 'droot_say "terminated"; exit 143' TERM
  droot_unmount_all
  droot_state="$droot_dir/var/lib/remote-test-root"
  droot_debs="$droot_cache/debs/$droot_suite"
  mkdir -p "$droot_debs/partial"
}

droot_mirror() {
  [ -n "${droot_mirror_uri:-}" ] && return 0
  droot_mirror_uri=${REMOTE_DEBIAN_MIRROR:-$("$droot_lib/debian-mirror.sh")} || return 1
  droot_say "mirror: $droot_mirror_uri"
}

# Removes the root's folder; refuses while anything is mounted under it, since a bound source
# tree is on the same file system and --one-file-system would not stop at it.
droot_remove() {
  [ -e "$droot_dir" ] || return 0
  if [ -n "$(droot_mounts)" ]; then
    droot_say "refusing to remove $droot_dir while something is mounted under it"
    return 1
  fi
  rm -rf --one-file-system "$droot_dir"
}

droot_bootstrap() {
  if [ -f "$droot_state/bootstrapped" ]; then
    droot_say "reusing the root in $droot_dir"
    return 0
  fi
  droot_mirror || return 1
  if [ -e "$droot_dir" ]; then
    droot_say "removing an unfinished root"
    droot_remove || return 1
  fi
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg log="$droot_dir.bootstrap.log"
  droot_say "debootstrap log: $log"
  echo "+ debootstrap --variant=minbase $droot_suite $droot_dir $droot_mirror_uri" >&3
  if ! droot_run_child debootstrap --variant=minbase --components=main --keyring="$keyring" \
    --cache-dir="$droot_debs" "$droot_suite" "$droot_dir" "$droot_mirror_uri" >"$log" 2>&1; then
    tail -n 20 "$log"
    return 1
  fi
  mkdir -p "$droot_state" && touch "$droot_state/bootstrapped"
}

# A fresh copy of a finished root, for a run that must start from a machine nothing was
# installed on before (the copy is thrown away at the next run).
droot_copy() { # droot_copy BASE-ROOT
  local base=$1
  [ -f "$base/var/lib/remote-test-root/bootstrapped" ] || {
    droot_say "no finished root in $base"
    return 1
  }
  droot_remove || return 1
  droot_run cp -a --reflink=auto "$base" "$droot_dir"
}

droot_install() { # droot_install PACKAGE...
  droot_mirror || return 1
  local wanted
  wanted=$(printf 'mirror %s\nsuite %s\n' "$droot_mirror_uri" "$droot_suite"; printf '%s\n' "$@")
  if [ "$wanted" = "$(cat "$droot_state/packages" 2>/dev/null)" ]; then
    droot_say "package list unchanged since the last run: apt is not run"
    return 0
  fi
  droot_apt_setup || return 1
  local log="$droot_dir.apt.log"
  droot_say "apt log: $log"
  droot_mount_system || return 1
  if ! { droot_in apt-get update && droot_in apt-get install -y --no-install-recommends "$@"; } \
    >"$log" 2>&1; then
    tail -n 30 "$log"
    return 1
  fi
  droot_unmount_all
  printf '%s\n' "$wanted" >"$droot_state/packages"
}

# apt's sources, the shared download cache and no services started by package scripts.
# Call droot_mount_system afterwards: the cache is bound in there.
droot_apt_setup() {
  droot_mirror || return 1
  printf 'deb %s %s main\ndeb %s %s-updates main\n' "$droot_mirror_uri" "$droot_suite" \
    "$droot_mirror_uri" "$droot_suite" >"$droot_dir/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$droot_dir/etc/resolv.conf"
  printf '#!/bin/sh\nexit 101\n' >"$droot_dir/usr/sbin/policy-rc.d"
  chmod +x "$droot_dir/usr/sbin/policy-rc.d"
  # Packages stay in the shared cache, not in the root, after they are installed.
  printf 'Binary::apt::APT::Keep-Downloaded-Packages "true";\nAPT::Sandbox::User "root";\n' \
    >"$droot_dir/etc/apt/apt.conf.d/90remote-test-root"
  droot_with_debs=true
}

# The root gets its own /proc, /sys, /dev and /dev/shm, not binds of the host's: removing a
# root while a killed run left them mounted must never reach the host's devices.
droot_mount_system() {
  local d r=$droot_dir name major minor
  for d in proc sys dev; do mkdir -p "$r/$d"; done
  droot_run mount -t proc proc "$r/proc" || return 1
  droot_run mount -t sysfs -o ro sysfs "$r/sys" || return 1
  droot_run mount -t tmpfs -o mode=755,nosuid dev "$r/dev" || return 1
  for d in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$d"
    mknod -m 666 "$r/dev/$name" c "$major" "$minor" || return 1
  done
  mkdir -p "$r/dev/pts" "$r/dev/shm"
  droot_run mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts" || return 1
  ln -s pts/ptmx "$r/dev/ptmx"
  ln -s /proc/self/fd "$r/dev/fd"
  ln -s /proc/self/fd/0 "$r/dev/stdin"
  ln -s /proc/self/fd/1 "$r/dev/stdout"
  ln -s /proc/self/fd/2 "$r/dev/stderr"
  droot_run mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm" || return 1
  if [ "${droot_with_debs:-false}" = true ]; then
    droot_bind "$droot_debs" /var/cache/apt/archives || return 1
  fi
}

droot_bind() { # droot_bind HOST-FOLDER ROOT-FOLDER [ro]
  mkdir -p "$droot_dir$2" || return 1
  droot_run mount --bind "$1" "$droot_dir$2" || return 1
  if [ "${3:-}" = ro ]; then
    droot_run mount -o remount,bind,ro "$droot_dir$2" || return 1
  fi
}

droot_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive CI="${CI:-}")

droot_in() { # with the network, for apt
  echo "+ (root) $*" >&3
  # Roots of one release share the download cache, which apt locks: one root's apt at a time,
  # the others wait here instead of failing on the lock.
  local wait=()
  [ "${droot_with_debs:-false}" = true ] && wait=(flock "$droot_debs.lock")
  droot_run_child "${wait[@]}" chroot "$droot_dir" "${droot_env[@]}" "$@"
}

# Builds and tests run in a network namespace of their own with only loopback up: they cannot
# reach outside, and their ports, X displays (abstract sockets) and discovery broadcasts cannot
# meet those of builds running on the host at the same time.
droot_in_offline() {
  echo "+ (root, loopback only) $*" >&3
  if unshare --net -- true 2>/dev/null; then
    droot_run_child unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh \
      chroot "$droot_dir" "${droot_env[@]}" "$@"
  else
    droot_say "no network namespace available here: this runs on the host network"
    droot_run_child chroot "$droot_dir" "${droot_env[@]}" "$@"
  fi
}
