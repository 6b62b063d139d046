#!/usr/bin/env bash
# The built server started four times on a headless GNOME session with GNOME's own desktop
# portal (xdg-desktop-portal, its GNOME back-end, the permission store; gnome-portal.sh), as a
# user would meet it:
#  1. the back-end's "Remote Desktop" dialog, answered at the keyboard (Alt+I allows remote
#     interaction, Alt+S shares; mutter-keys types them once the dialog has the focus); the server
#     keeps the restore token the portal gives it;
#  2. the server passes that token back and must get its session with no dialog at all (nobody
#     answers one: a dialog would leave the session waiting), and keeps the token it gets then;
#     a text typed from a phone meanwhile reaches a GTK window whole, characters the layout
#     lacks pasted through the session's clipboard;
#  3. the permission withdrawn from the store, as the desktop's settings do: the dialog is back,
#     and its answer gives a new token in place of the dead one;
#  4. a token the portal never gave (the settings edited by hand): refused by the portal, the
#     server asks again, and keeps the new token.
#
#   restore-token.sh BUILD-DIR      BUILD-DIR holds src/app/KelvoRemoteServer and mutter-keys
#
# Needs mutter, PipeWire, WirePlumber, xdg-desktop-portal and xdg-desktop-portal-gnome with a
# RemoteDesktop portal of version 2 (xdg-desktop-portal 1.18 or later), which keeps permissions.
# Exit code 77 when one of the portal's programs is missing, 1 when a step fails (after the logs).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
  build=$(realpath "${1:?usage: restore-token.sh BUILD-DIR}")
  for f in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-gnome \
    /usr/libexec/xdg-permission-store; do
    [ -x "$f" ] || { echo "restore-token: $f is missing"; exit 77; }
  done
  # Everything the portal and the server keep (the permission store's tables, the server's
  # settings) starts empty, in a home of this run's own.
  home=$(mktemp -d /tmp/kelvo-restore.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share
  export TMPDIR=$home
  # The session has no GVfs daemons: GIO's local file access, as without GVfs installed (its
  # client module, which GNOME's back-end brings along, would otherwise be loaded into the
  # server by Qt's proxy lookup and leave its objects behind at exit, under LeakSanitizer).
  export GIO_USE_VFS=local
  # mutter names the windows it gives the focus to in its log: that is how the dialog is seen.
  export MUTTER_DEBUG=focus
  "$here/../wayland/run-session.sh" "$here/gnome-portal.sh" "$0" --inside "$build"
  exit
fi
build=$2
server=$build/src/app/KelvoRemoteServer
settings="$XDG_CONFIG_HOME/Kelvo Labs/Kelvo Remote Server.conf"
mutter_log=$XDG_RUNTIME_DIR/logs/mutter.log # run-session.sh keeps it there
work=$HOME/run
mkdir -p "$work"
server_pid=""

fail() {
  echo "restore-token: FAILED: $*"
  local log
  for log in "$work"/*.log; do
    echo "--- $(basename "$log") (last 40 lines) ---"
    tail -n 40 "$log"
  done
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  exit 1
}

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

portal_call() { # portal_call DEST PATH METHOD ARGS...
  dbus-send --session --print-reply --dest="$1" "$2" "$3" "${@:4}"
}
stored_token() {
  sed -n 's/^restoreToken=//p' "$settings" 2>/dev/null
}
kept_permissions() { # the ids of the permission store's remote-desktop table
  portal_call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
    org.freedesktop.impl.portal.PermissionStore.List string:remote-desktop |
    sed -n 's/^ *string "\(.*\)"$/\1/p'
}
dialogs_shown() { # the back-end's dialog windows mutter has given the focus to so far
  grep -oE 'Focus --> W[0-9]+ \(Remote Desktop\)' "$mutter_log" | sort -u | wc -l
}
dialog_has_focus() { # dialog_has_focus SHOWN: a dialog beyond the SHOWN so far had the focus
  [ "$(dialogs_shown)" -gt "$1" ]
}
session_started() {
  grep -q 'remote desktop session started' "$work/server$1.log"
}
# Everything the server asked for: the dialog's answer allowed remote interaction.
all_granted() {
  grep -qE 'remote desktop session started: keyboard, pointer, (clipboard, )?screen' "$work/server$1.log" ||
    fail "start $1: the session lacks input or the screen"
}

# answer_dialog N SHOWN: start N's dialog (the one after the SHOWN so far) gets the focus, and is
# answered as a user would: Alt+I allows remote interaction, Alt+S shares.
answer_dialog() {
  wait_for 60 dialog_has_focus "$2" || fail "start $1: no dialog got the focus within 60 s"
  echo "restore-token: start $1: the desktop shows its Remote Desktop dialog; answering it with Alt+I, Alt+S"
  echo "alt+i alt+s" >&"${KEYS[1]}"
  typed=""
  read -r -t 10 typed <&"${KEYS[0]}"
  [ "$typed" = "typed alt+i alt+s" ] || fail "start $1: mutter did not take the keys"
  wait_for 30 session_started "$1" || fail "start $1: no session within 30 s of the answer"
  all_granted "$1"
}

start_server() { # start_server N
  "$server" --minimized >"$work/server$1.log" 2>&1 &
  server_pid=$!
}
stop_server() { # stop_server N: as the user quits it; the server closes its session itself
  kill -TERM "$server_pid"
  wait "$server_pid"
  local status=$?
  server_pid=""
  [ "$status" -eq 0 ] || fail "the server's start $1 ended with exit code $status"
}

version=$(portal_call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
  org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.RemoteDesktop string:version |
  awk '/uint32/ {print $3}')
echo "restore-token: xdg-desktop-portal $(dpkg-query -W -f='${Version}' xdg-desktop-portal)," \
  "back-end xdg-desktop-portal-gnome $(dpkg-query -W -f='${Version}' xdg-desktop-portal-gnome)," \
  "RemoteDesktop version ${version:-?}"
[ "${version:-0}" -ge 2 ] || fail "the portal's RemoteDesktop has version ${version:-?}: it keeps no permission"

# The server's SelectDevices call to the portal, and the portal's to its back-end: on a restore,
# the first carries the token and the second the kept permission that the token stands for.
dbus-monitor --session \
  "type='method_call',interface='org.freedesktop.portal.RemoteDesktop',member='SelectDevices'" \
  "type='method_call',interface='org.freedesktop.impl.portal.RemoteDesktop',member='SelectDevices'" \
  >"$work/select-devices.log" 2>&1 &
monitor_pid=$!
trap 'kill "$monitor_pid" ${KEYS_PID:-} ${entry_pid:-} ${client_pid:-} 2>/dev/null' EXIT
tokens_passed() { grep -c '"restore_token"' "$work/select-devices.log"; }
restores() { grep -c '"restore_data"' "$work/select-devices.log"; }

# Start 1: the dialog, answered at the keyboard, which is there before the dialog.
coproc KEYS { "$build/tests/gnome-portal/mutter-keys" 2>"$work/mutter-keys.log"; }
start_server 1
answer_dialog 1 0
echo "restore-token: start 1: $(sed -n 's/^Desktop portal: //p' "$work/server1.log" | head -n 1)"
stop_server 1
token1=$(stored_token)
[ -n "$token1" ] || fail "start 1: the server stored no restore token"
kept_permissions | grep -qx "$token1" || fail "start 1: the permission store does not keep $token1"
echo "restore-token: start 1: token stored: $token1 (the permission store keeps it)"

# Start 2: nobody answers anything.
shown=$(dialogs_shown)
passed_before=$(tokens_passed)
restored_before=$(restores)
start_server 2
started_or_asked() { session_started 2 || dialog_has_focus "$shown"; }
wait_for 30 started_or_asked || fail "start 2: neither a session nor a dialog within 30 s"
[ "$(dialogs_shown)" -eq "$shown" ] || fail "start 2: the desktop showed its dialog again"
all_granted 2
started=$(sed -n 's/^Desktop portal: //p' "$work/server2.log" | head -n 1)
# The monitor writes what it saw on its own time.
token_was_passed() { [ "$(tokens_passed)" -gt "$passed_before" ]; }
permission_was_restored() { [ "$(restores)" -gt "$restored_before" ]; }
wait_for 5 token_was_passed || fail "start 2: the server passed the portal no token"
wait_for 5 permission_was_restored ||
  fail "start 2: the portal handed its back-end no kept permission for the token"
echo "restore-token: start 2: no dialog; the server passed its token, the portal handed its" \
  "back-end the kept permission; $started"

# Text through GNOME's portal into a GTK window: the characters of the layout (US) as keys, the
# others pasted through the session's clipboard in their place, then Enter, which closes zenity's
# entry and makes it print what it held. The phone's link stays up until then: text not typed
# when a link ends is dropped.
text="Café 日本 x😀y."
entry_has_focus() { grep -qE 'Focus --> W[0-9]+ \(Kelvo entry\)' "$mutter_log"; }
zenity --entry --title="Kelvo entry" --text=text >"$work/entry.out" 2>"$work/entry.log" &
entry_pid=$!
wait_for 30 entry_has_focus || fail "start 2: zenity's entry did not get the focus within 30 s"
"$build/tools/remote-client/remote-client" --host 127.0.0.1 --port 8080 --duration 30 \
  "TEXT:$text" KEY:ENTER >"$work/client.log" 2>&1 &
client_pid=$!
entry_closed() { ! kill -0 "$entry_pid" 2>/dev/null; }
wait_for 20 entry_closed || fail "start 2: the entry got no Enter within 20 s ($(cat "$work/entry.out"))"
kill "$client_pid" 2>/dev/null
wait "$client_pid" 2>/dev/null
[ "$(cat "$work/entry.out")" = "$text" ] ||
  fail "start 2: the entry holds '$(cat "$work/entry.out")', not '$text'"
echo "restore-token: start 2: '$text' typed into a GTK entry through GNOME's portal, whole and" \
  "in order (the ASCII as keys, the rest pasted through the session's clipboard)"
stop_server 2
token2=$(stored_token)
[ -n "$token2" ] || fail "start 2: the server lost its restore token"
kept_permissions | grep -qx "$token2" || fail "start 2: the permission store does not keep $token2"
if [ "$token2" = "$token1" ]; then
  echo "restore-token: start 2: token stored: $token2 (the portal handed back the same token; the permission store keeps it)"
else
  echo "restore-token: start 2: token stored: $token2 (a new one; the permission store keeps it)"
fi

# Start 3: the user withdrew the permission (the desktop's settings delete it from the store):
# the token the server passes leads nowhere, so the dialog is back, and its answer gives a new
# token in place of the dead one.
portal_call org.freedesktop.impl.portal.PermissionStore /org/freedesktop/impl/portal/PermissionStore \
  org.freedesktop.impl.portal.PermissionStore.Delete string:remote-desktop "string:$token2" >/dev/null ||
  fail "start 3: the permission store did not delete $token2"
shown=$(dialogs_shown)
start_server 3
answer_dialog 3 "$shown"
stop_server 3
token3=$(stored_token)
[ -n "$token3" ] || fail "start 3: the server lost its restore token"
[ "$token3" != "$token2" ] || fail "start 3: the server kept the dead token"
kept_permissions | grep -qx "$token3" || fail "start 3: the permission store does not keep $token3"
echo "restore-token: start 3 (permission withdrawn): the dialog again, answered; new token stored: $token3"

# Start 4: a token the portal never gave (the settings file edited by hand): the portal refuses it,
# and the server asks again instead of failing at every start.
sed -i 's/^restoreToken=.*/restoreToken=edited-by-hand/' "$settings"
shown=$(dialogs_shown)
start_server 4
answer_dialog 4 "$shown"
grep -q 'the kept consent was refused' "$work/server4.log" ||
  fail "start 4: the server did not say that the portal refused its token"
stop_server 4
token4=$(stored_token)
[ -n "$token4" ] && [ "$token4" != edited-by-hand ] || fail "start 4: no new token in place of the edited one"
kept_permissions | grep -qx "$token4" || fail "start 4: the permission store does not keep $token4"
echo "restore-token: start 4 (a token the portal never gave): refused, the dialog again, answered; new token stored: $token4"
echo "restore-token: passed: 4 starts, 3 dialogs (none at the start with a kept permission)"
