#!/usr/bin/env bash
# Takes the AppStream screenshot of the status window from the real built program: the server
# on a private Xvfb display, in a network namespace of its own (its ports are fixed) with a
# documentation address on a veth pair inside it, drawn at
# twice its size, read back with XGetImage and written as status-window.png beside this script.
#   resources/linux/screenshots/take.sh <build-dir>      (as root, for the namespace)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: take.sh <build-dir>}" && pwd)
exec unshare --net -- bash -s "$here" "$build" <<'INNER'
set -euo pipefail
here=$1 build=$2
ip link set lo up
# An address from the range kept for documentation (RFC 5737) on a veth pair that leads
# nowhere, so that the window shows what it shows on a real network.
ip link add lan0 type veth peer name lan1
ip addr add 192.0.2.10/24 dev lan0
ip link set lan1 up && ip link set lan0 up
work=$(mktemp -d)
trap 'kill $server $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
Xvfb :77 -screen 0 1024x768x24 -noreset -nolisten tcp 2>/dev/null &
xvfb=$!
export DISPLAY=:77
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
TMPDIR=$work XDG_CONFIG_HOME=$work QT_SCALE_FACTOR=2 "$build/src/app/KelvoRemoteServer" \
  >"$work/server.log" 2>&1 &
server=$!
window=""
for _ in $(seq 100); do
  window=$(xwininfo -root -tree | awk '/"Kelvo Remote Server"/ { print $1; exit }')
  [ -n "$window" ] && xwininfo -id "$window" | grep -q 'IsViewable' && break
  sleep 0.1
done
[ -n "$window" ] || { echo "take.sh: the window never appeared"; cat "$work/server.log"; exit 1; }
sleep 1 # the status rows fill in once the transports have started
python3 "$here/grab.py" "$window" "$here/status-window.png"
echo "wrote $here/status-window.png"
INNER
