#!/usr/bin/env bash
# Soak run of the built server on a private Xvfb display: the client tool streams at the high
# profile while input lines go through it; a slow-reading phase, a client killed mid-stream and
# a new one after it. Prints frames per second, input latency percentiles and the server's
# memory, then "N passed, N failed"; exits non-zero on any failure.
#
#   tests/soak/soak.sh <build-dir> [seconds]     (default 60; CI runs it shorter)
#
# The server listens on its fixed ports 8080/8888 for the whole run, so nothing else that
# starts the built server may run at the same time.
set -uo pipefail
build=$(realpath -m "${1:?usage: soak.sh <build-dir> [seconds]}")
seconds=${2:-60}

cmake --build "$build" --target soak_driver KelvoRemoteServer remote-client >/dev/null || {
  echo "soak: could not build the soak driver, the server or the client in $build"
  exit 1
}
server=$(find "$build/src/app" -maxdepth 1 -name KelvoRemoteServer -type f | head -n 1)
client=$(find "$build/tools/remote-client" -maxdepth 1 -name remote-client -type f | head -n 1)
[ -n "$server" ] && [ -n "$client" ] || { echo "soak: built programs not found in $build"; exit 1; }

# Bounded even if something hangs: the run's own length plus room for set-up and shutdown.
timeout --signal=TERM --kill-after=10 $((seconds + 180)) \
  "$build/tests/soak/soak_driver" --server "$server" --client "$client" --seconds "$seconds"
status=$?
[ "$status" -eq 124 ] && echo "soak: timed out"
exit "$status"
