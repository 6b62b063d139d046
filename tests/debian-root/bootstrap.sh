#!/usr/bin/env bash
# Makes one of the cached Debian roots ahead of the stage that uses it, so that its download
# can run beside other work; the stage then reuses it (or waits on its lock while it is made).
#   tests/debian-root/bootstrap.sh TAG NAME SUITE   e.g. package debian12-minbase bookworm
# The root is $REMOTE_CACHE_DIR/NAME (default <checkout>/build/cache). Needs root.
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: bootstrap.sh TAG NAME SUITE"; exit 2; }
. "$(dirname "$0")/debian-root.sh"
droot_tag=$1
droot_dir="$droot_cache/$2"
droot_suite=$3
droot_begin
droot_bootstrap
