#!/usr/bin/env bash
# Builds a Release binary and starts the server. Outside any desktop (neither DISPLAY nor
# WAYLAND_DISPLAY set) it runs on a private Xvfb display, so the server also works on a
# headless machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" run

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DREMOTE_BENCH=OFF >/dev/null
cmake --build "$build" --target KelvoRemoteServer

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  displayfile=$(mktemp)
  # A session of its own: a terminal's Ctrl+C reaches the server, which says goodbye to the
  # phone, but not its display, which must outlive it.
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$displayfile" \
    2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  [ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$displayfile")"
  # The server drives the display it was given here, whatever session this shell belongs to.
  export XDG_SESSION_TYPE=x11
  rm -f "$displayfile"
  echo "No DISPLAY or WAYLAND_DISPLAY set: running on a private Xvfb display $DISPLAY (1920x1080)."
  echo "Watch it with: x11vnc -display $DISPLAY, or screenshot it with: import -display $DISPLAY -window root shot.png"
fi

"$build/src/app/KelvoRemoteServer" "$@" &
server_pid=$!
# A terminal's Ctrl+C or a service manager's stop reaches the server, which says
# goodbye to a connected phone before it ends.
trap 'kill -TERM "$server_pid" 2>/dev/null || true' INT TERM
status=0
wait "$server_pid" || status=$?
# A trapped signal ends the first wait early; the second one collects the server's own code.
if [ "$status" -gt 128 ]; then
  status=0
  wait "$server_pid" || status=$?
fi
exit "$status"
