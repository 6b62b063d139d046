#!/usr/bin/env bash
# GNOME's own desktop portal on a headless session of tests/wayland/run-session.sh, in place of
# the tests' portal: the permission store (where a kept permission lives), GNOME's back-end
# (which shows the dialog, on the compositor's display) and xdg-desktop-portal in front of them,
# told by a portals.conf of the session's own to use GNOME's back-end. Nothing is started on
# demand by the bus, so each is started here, in order, and each waits for the one before.
# It runs until it is ended, and ends the three with it.
set -uo pipefail
libexec=/usr/libexec
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait' EXIT
trap 'exit 0' TERM INT

on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
wait_for_name() { # wait_for_name NAME: up to 30 s
  local deadline=$((SECONDS + 30))
  until on_bus "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "gnome-portal: $1 did not come up"; exit 1; }
    sleep 0.1
  done
}

export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
# The back-end's dialogs draw without a GPU and without the accessibility bus, which this
# session does not have.
export GSK_RENDERER=cairo GTK_A11Y=none GSETTINGS_BACKEND=memory
config=${XDG_CONFIG_HOME:-$HOME/.config}/xdg-desktop-portal
mkdir -p "$config"
printf '[preferred]\ndefault=gnome\n' >"$config/portals.conf"

"$libexec/xdg-permission-store" &
pids+=($!)
wait_for_name org.freedesktop.impl.portal.PermissionStore
"$libexec/xdg-desktop-portal-gnome" &
pids+=($!)
wait_for_name org.freedesktop.impl.portal.desktop.gnome
"$libexec/xdg-desktop-portal" &
pids+=($!)
wait "${pids[@]}"
