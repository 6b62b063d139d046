#!/usr/bin/env bash
# Runs a command on a headless KDE Plasma compositor of its own:
#
#   run-kwin-session.sh COMMAND...
#
# A D-Bus session bus (dbus-run-session, with session-bus.conf beside this script), PipeWire
# and WirePlumber, KWin (kwin_wayland --virtual) with one 1920x1080 output and no Xwayland, and
# the desktop portal with its KDE back-end (xdg-desktop-portal-kde), which offers a remote
# desktop and a screen cast. That back-end asks nothing of a program that is not sandboxed (no
# application id): it starts the session and shows a notification. COMMAND runs with
# WAYLAND_DISPLAY naming the compositor's socket by its full path, XDG_SESSION_TYPE=wayland,
# XDG_CURRENT_DESKTOP=KDE and the session's bus; its exit code is the script's. The helpers'
# logs are shown when it fails.
# Exit code 77 (a skip for CTest): KWin, the portal, PipeWire or WirePlumber is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
portal=/usr/libexec/xdg-desktop-portal
portal_kde=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
qt5_wayland=/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so

if [ "${1:-}" != --inside ]; then
  for tool in dbus-run-session kwin_wayland pipewire wireplumber dbus-send "$portal" "$portal_kde" \
    "$qt5_wayland"; do
    if ! command -v "$tool" >/dev/null && [ ! -e "$tool" ]; then
      echo "run-kwin-session: $tool is missing (./scripts/install-deps.sh test installs it)" >&2
      exit 77
    fi
  done
  exec dbus-run-session --config-file="$here/session-bus.conf" -- "$0" --inside "$@"
fi
shift

runtime=$(mktemp -d /tmp/kelvo-kwin.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
unset DISPLAY WAYLAND_DISPLAY
export XDG_CURRENT_DESKTOP=KDE
export XDG_CONFIG_HOME=$runtime/config
logs=$runtime/logs
mkdir -p "$logs" "$XDG_CONFIG_HOME"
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
      echo "run-kwin-session: $what did not come up within $seconds s" >&2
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
# KWin's binary carries a file capability (to raise its own limits) that a container may not
# grant, which makes it fail to start at all: a copy without it runs the same.
cp /usr/bin/kwin_wayland "$runtime/kwin_wayland"
"$runtime/kwin_wayland" --virtual --width 1920 --height 1080 --socket wayland-kwin \
  --no-lockscreen >"$logs/kwin.log" 2>&1 &
pids+=($!)
wait_for "KWin" 60 test -S "$runtime/wayland-kwin" || exit 1
export WAYLAND_DISPLAY=$runtime/wayland-kwin
QT_QPA_PLATFORM=wayland "$portal_kde" >"$logs/portal-kde.log" 2>&1 &
pids+=($!)
wait_for "the portal's KDE back-end" 30 on_bus org.freedesktop.impl.portal.desktop.kde || exit 1
# Only this desktop's back-end: the portal falls back on any other one installed for what
# this one lacks (KDE's would answer for a remote desktop on sway).
mkdir -p "$runtime/portals"
ln -s /usr/share/xdg-desktop-portal/portals/kde.portal "$runtime/portals/"
XDG_DESKTOP_PORTAL_DIR=$runtime/portals "$portal" -r >"$logs/portal.log" 2>&1 &
pids+=($!)
wait_for "the portal" 30 on_bus org.freedesktop.portal.Desktop || exit 1

export XDG_SESSION_TYPE=wayland
echo "run-kwin-session: KWin $("$runtime/kwin_wayland" --version 2>/dev/null | awk '{print $2}'), xdg-desktop-portal-kde $(dpkg-query -W -f '${Version}' xdg-desktop-portal-kde 2>/dev/null), PipeWire $(pipewire --version | awk '/Linked/ {print $NF}'), 1920x1080 headless"
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  show_logs
fi
exit "$status"
