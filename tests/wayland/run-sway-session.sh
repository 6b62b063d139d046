#!/usr/bin/env bash
# Runs a command on a headless wlroots desktop of its own:
#
#   run-sway-session.sh COMMAND...
#
# A D-Bus session bus (dbus-run-session, with session-bus.conf beside this script), PipeWire
# and WirePlumber, sway headless with one 1920x1080 output and no Xwayland, and the desktop
# portal with its wlroots back-end (xdg-desktop-portal-wlr), which offers a screen cast and no
# remote desktop; its output chooser is told to take the one output without asking. COMMAND
# runs with WAYLAND_DISPLAY naming the compositor's socket by its full path,
# XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway and the session's bus; its exit code is
# the script's. The helpers' logs are shown when it fails.
# Exit code 77 (a skip for CTest): sway, the portal, PipeWire or WirePlumber is not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
portal=/usr/libexec/xdg-desktop-portal
portal_wlr=/usr/libexec/xdg-desktop-portal-wlr

if [ "${1:-}" != --inside ]; then
  for tool in dbus-run-session sway pipewire wireplumber dbus-send unshare "$portal" "$portal_wlr"; do
    if ! command -v "$tool" >/dev/null; then
      echo "run-sway-session: $tool is missing (./scripts/install-deps.sh test installs it)" >&2
      exit 77
    fi
  done
  exec dbus-run-session --config-file="$here/session-bus.conf" -- "$0" --inside "$@"
fi
shift

runtime=$(mktemp -d /tmp/kelvo-sway.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
unset DISPLAY WAYLAND_DISPLAY
export XDG_CURRENT_DESKTOP=sway
export XDG_CONFIG_HOME=$runtime/config
logs=$runtime/logs
mkdir -p "$logs" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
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
      echo "run-sway-session: $what did not come up within $seconds s" >&2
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

cat >"$runtime/sway.conf" <<'CONF'
output HEADLESS-1 resolution 1920x1080 position 0 0
default_border none
focus_follows_mouse no
xwayland disable
CONF
# The screen cast takes the one output; nobody is there to pick it.
cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<'CONF'
[screencast]
output_name=HEADLESS-1
chooser_type=none
CONF

pipewire >"$logs/pipewire.log" 2>&1 &
pids+=($!)
wait_for "PipeWire" 30 test -S "$runtime/pipewire-0" || exit 1
wireplumber >"$logs/wireplumber.log" 2>&1 &
pids+=($!)
# sway will not run as root, which a test machine may be: in a user namespace of its own it
# is nobody, and the files it makes are still ours.
if [ "$(id -u)" = 0 ]; then
  as_user=(unshare --user)
else
  as_user=()
fi
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$runtime/sway.conf" >"$logs/sway.log" 2>&1 &
pids+=($!)
wait_for "sway" 60 sh -c "ls '$runtime' | grep -q '^wayland-[0-9]*\$'" || exit 1
socket=$runtime/$(ls "$runtime" | grep '^wayland-[0-9]*$' | head -n 1)
export WAYLAND_DISPLAY=$socket
"$portal_wlr" -r -l INFO >"$logs/portal-wlr.log" 2>&1 &
pids+=($!)
wait_for "the portal's wlroots back-end" 30 on_bus org.freedesktop.impl.portal.desktop.wlr || exit 1
# Only this desktop's back-end: the portal falls back on any other one installed for what
# this one lacks (KDE's would answer for a remote desktop on sway).
mkdir -p "$runtime/portals"
ln -s /usr/share/xdg-desktop-portal/portals/wlr.portal "$runtime/portals/"
XDG_DESKTOP_PORTAL_DIR=$runtime/portals "$portal" -r >"$logs/portal.log" 2>&1 &
pids+=($!)
wait_for "the portal" 30 on_bus org.freedesktop.portal.Desktop || exit 1

export XDG_SESSION_TYPE=wayland
echo "run-sway-session: sway $(sway --version | awk '{print $3}'), xdg-desktop-portal-wlr $(dpkg-query -W -f '${Version}' xdg-desktop-portal-wlr 2>/dev/null), PipeWire $(pipewire --version | awk '/Linked/ {print $NF}'), 1920x1080 headless"
"$@"
status=$?
if [ "$status" -ne 0 ]; then
  show_logs
fi
exit "$status"
