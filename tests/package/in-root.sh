#!/bin/bash
# Runs inside the clean Debian 12 root, with only loopback up, once the package is installed:
# the installed server on a private Xvfb display, the installed client's handshake with it,
# and the server's orderly end. Prints PASS/FAIL lines; exits non-zero on any failure.
set -uo pipefail
failed=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failed=1; }

ip link set lo up 2>/dev/null
home=$(mktemp -d)
export HOME=$home TMPDIR=$home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The menu entry and the icon point at what is installed.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/com.kelvolabs.RemoteServer.desktop)
program=$(command -v "${exec_line%% *}") && pass "the menu entry's program is on PATH: $program" ||
  fail "the menu entry's program \"$exec_line\" is not on PATH"
[ -f /usr/share/icons/hicolor/48x48/apps/com.kelvolabs.RemoteServer.png ] &&
  pass "the menu entry's icon is in the hicolor theme" || fail "no 48x48 icon in the hicolor theme"
for binary in /usr/bin/KelvoRemoteServer /usr/bin/remote-client; do
  if ! libraries=$(ldd "$binary" 2>&1); then
    fail "ldd cannot read $binary: $libraries"
  elif grep -q 'not found' <<<"$libraries"; then
    fail "$binary lacks: $(grep 'not found' <<<"$libraries" | tr -s '\t\n' '  ')"
  else
    pass "every library of $binary is installed"
  fi
done

Xvfb :9 -screen 0 1280x800x24 -noreset -nolisten tcp >"$home/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=:9
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X9 ] && break; sleep 0.1; done

KelvoRemoteServer >"$home/server.log" 2>&1 &
server=$!
# The server listens once its window is up; the client's own connect timeout bounds each try.
answer=""
for _ in $(seq 30); do
  answer=$(remote-client --host 127.0.0.1 --port 8080 --connect-timeout 1000 2>&1) && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.5
done
if grep -qx 'handshake: SERVER_READY' <<<"$answer"; then
  pass "remote-client's handshake with the installed server was answered"
else
  fail "no handshake with the installed server; client said: $answer"
fi
if kill -0 "$server" 2>/dev/null; then
  kill -TERM "$server"
  wait "$server"
  status=$?
  [ "$status" -eq 0 ] && pass "the server ended with 0 on SIGTERM" || fail "the server ended with $status on SIGTERM"
else
  wait "$server"
  fail "the server ended by itself with $?"
fi
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
if [ "$failed" -ne 0 ]; then
  echo "--- server log"
  cat "$home/server.log"
fi
exit "$failed"
