#!/usr/bin/env bash
# Runs a command on a headless Wayland desktop of its own:
#
#   run-session.sh PORTAL COMMAND...
#
# A D-Bus session bus (dbus-run-session, with session-bus.conf beside this script), PipeWire
# and WirePlumber, mutter 43 headless with one 1920x1080 virtual monitor and no X11, and the
# tests' portal PORTAL (mutter-portal) as org.freedesktop.portal.Desktop. COMMAND runs with
# WAYLAND_DISPLAY naming the compositor's socket by its full path, XDG_SESSION_TYPE=wayland and
# the session's bus; its exit code is the script's. The helpers' logs are shown when it fails.
# Exit code 77 (a skip for CTest): mutter, PipeWire or WirePlumber is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
  for tool in dbus-run-session mutter pipewire wireplumber dbus-send; do
    if ! command -v "$tool" >/dev/null; then
      echo "run-session: $tool is missing (./scripts/install-deps.sh test installs it)" >&2
      exit 77
    fi
  done
  exec dbus-run-session --config-file="$here/session-bus.conf" -- "$0" --inside "$@"
fi
shift
portal=$1
shift

runtime=$(mktemp -d /tmp/kelvo-wayland.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
unset DISPLAY WAYLAND_DISPLAY
logs=$runtime/logs
mkdir -p "$logs"
pids=()

cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$runtime"
}
trap cleanup EXIT

show_logs() {
  local log
  for log in "$logs"/*.log; do
    echo "--- $(basename "$log") (last 40 lines) ---"
    tail -n 40 "$log"
  done
}

# wait_for DESCRIPTION SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "run-session: $what did not come up within $seconds s" >&2
      show_logs >&2
      return 1
    fi
    sleep 0.2
  done
}

on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}

pipewire >"$logs/pipewire.log" 2>&1 &
pids+=($!)
wait_for "PipeWire" 30 test -S "$runtime/pipewire-0" || exit 1
wireplumber >"$logs/wireplumber.log" 2>&1 &
pids+=($!)
mutter --headless --virtual-monitor 1920x1080 --wayland --no-x11 >"$logs/mutter.log" 2>&1 &
pids+=($!)
wait_for "mutter" 60 test -S "$runtime/wayland-0" || exit 1
wait_for "mutter's screen cast" 30 on_bus org.gnome.Mutter.ScreenCast || exit 1
wait_for "mutter's remote desktop" 30 on_bus org.gnome.Mutter.RemoteDesktop || exit 1
"$portal" >"$logs/portal.log" 2>&1 &
pids+=($!)
wait_for "the portal" 30 on_bus org.freedesktop.portal.Desktop || exit 1

export WAYLAND_DISPLAY=$runtime/wayland-0
export XDG_SESSION_TYPE=wayland
echo "run-session: mutter $(mutter --version | awk '{print $2}'), PipeWire $(pipewire --version | awk '/Linked/ {print $NF}'), 1920x1080 headless"
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  show_logs
fi
exit "$status"
