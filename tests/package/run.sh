#!/usr/bin/env bash
# The install layout and the Debian package:
#   tests/package/run.sh <build-dir>
# 1. `cmake --install` into a staging folder; the installed tree is exactly installed-files.txt,
#    each icon has the size its folder names, desktop-file-validate and appstreamcli pass, and
#    the client's man page describes every option its --help lists.
# 2. `cpack -G DEB`; lintian reports no error, and no warning that lintian-kept.txt does not
#    list with its reason.
# 3. The package installed with apt-get into a fresh copy of a clean Debian 12 root (only what
#    its Depends pull in: recommends left out), the installed server started on Xvfb there and
#    the installed remote-client's handshake with it answered (in-root.sh).
# Everything goes into <checkout>/build/package; the clean root is copied from
# $REMOTE_CACHE_DIR/debian12-minbase (tests/debian-root). Prints PASS/FAIL per check and
# "N passed, N failed" last. Needs root: debootstrap, chroot and mounts.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
work="$repo/build/package"
staging="$work/staging"
app_id=com.kelvolabs.RemoteServer
passed=0
failed=0
check() { # check NAME COMMAND...: runs COMMAND, prints its output on failure
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then
    echo "PASS: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    [ -n "$output" ] && sed 's/^/  /' <<<"$output"
    failed=$((failed + 1))
    return 1
  fi
}
finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

rm -rf "$staging" "$work/deb"
mkdir -p "$staging" "$work/deb"

# --- 1. the installed tree
install_tree() {
  cmake --build "$build" >/dev/null && DESTDIR="$staging" cmake --install "$build" --prefix /usr
}
check "cmake --install into a staging folder" install_tree || finish

tree_matches() {
  diff -u <(sort "$here/installed-files.txt") <(cd "$staging" && find . -type f -o -type l | sed 's|^\./||' | sort)
}
check "the installed tree is the expected list of files" tree_matches

icon_sizes() {
  local png size bad=0
  for png in "$staging"/usr/share/icons/hicolor/*/apps/$app_id.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file -b "$png" | grep -q "PNG image data, ${size/x/ x }," || { echo "$png: $(file -b "$png")"; bad=1; }
  done
  return "$bad"
}
check "each PNG icon has the size its folder names" icon_sizes
check "desktop-file-validate passes on the menu entry" \
  desktop-file-validate "$staging/usr/share/applications/$app_id.desktop"
check "appstreamcli validates the metainfo, its desktop entry and icons" \
  appstreamcli validate-tree --no-net --explain "$staging/usr"

man_covers_options() {
  local page options missing=()
  page=$(zcat "$staging/usr/share/man/man1/remote-client.1.gz" | sed 's/\\-/-/g')
  options=$("$staging/usr/bin/remote-client" --help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+')
  [ -n "$options" ] || { echo "remote-client --help listed no options"; return 1; }
  for option in $options; do
    grep -qF -- "$option" <<<"$page" || missing+=("$option")
  done
  [ ${#missing[@]} -eq 0 ] || { echo "not in remote-client(1): ${missing[*]}"; return 1; }
}
check "remote-client(1) describes every option of remote-client --help" man_covers_options
check "the man pages format without warnings" \
  sh -c "for p in '$staging'/usr/share/man/man1/*.gz; do zcat \"\$p\" | groff -man -Tutf8 -ww -z 2>&1; done | grep . && exit 1 || exit 0"

# --- 2. the package
make_package() {
  (cd "$work/deb" && cpack -G DEB --config "$build/CPackConfig.cmake" >cpack.log 2>&1) ||
    { tail -n 20 "$work/deb/cpack.log"; return 1; }
  [ "$(find "$work/deb" -maxdepth 1 -name '*.deb' | wc -l)" -eq 1 ]
}
check "cpack -G DEB builds one package" make_package || finish
deb=$(find "$work/deb" -maxdepth 1 -name '*.deb')
echo "  $(basename "$deb"): $(dpkg-deb --field "$deb" Section) section, $(du -k "$deb" | cut -f1) kB"
echo "  $(dpkg-deb --field "$deb" Depends)" | fold -s -w 100 | sed 's/^/  /'

lintian_clean() {
  local report bad
  # lintian warns that it runs as root; the report itself is on standard output.
  report=$(lintian --display-level ">=pedantic" --tag-display-limit 0 --fail-on none "$deb" 2>/dev/null) ||
    { echo "lintian could not check $deb"; return 1; }
  [ -n "$report" ] && echo "$report" >&2
  bad=$(grep -E '^E: ' <<<"$report")
  while read -r tag; do
    grep -qE "^$tag:" "$here/lintian-kept.txt" || bad+=$'\n'"warning not kept in lintian-kept.txt: $tag"
  done < <(grep -E '^W: ' <<<"$report" | awk '{ print $3 }' | sort -u)
  [ -z "$(tr -d '\n' <<<"$bad")" ] || { echo "$bad"; return 1; }
}
check "lintian reports no error and only kept warnings" lintian_clean
echo "  lintian's other tags:"
lintian --display-level ">=pedantic" "$deb" 2>/dev/null | grep -vE '^[EW]: ' | sed 's/^/    /'

# --- 3. installed on a clean Debian 12
[ "$(id -u)" -eq 0 ] || { echo "FAIL: the clean-root check needs root"; failed=$((failed + 1)); finish; }
. "$repo/tests/debian-root/debian-root.sh"
droot_tag=package
droot_suite=bookworm
droot_dir="$droot_cache/debian12-minbase"
droot_begin
check "a clean Debian 12 root (debootstrap --variant=minbase)" droot_bootstrap || finish
base=$droot_dir
droot_dir="$work/root"
droot_begin
check "a fresh copy of it" droot_copy "$base" || finish

# apt's set-up here, not inside a check: checks run in subshells, and later ones need it too.
droot_apt_setup || finish
install_in_root() {
  droot_mount_system && droot_bind "$work/deb" /deb ro || return 1
  droot_in apt-get update -qq || return 1
  droot_in apt-get install -y --no-install-recommends "/deb/$(basename "$deb")"
}
check "apt-get install ./$(basename "$deb") (no recommends)" install_in_root || finish
# Xvfb only to show the window on: it comes after the package so that it cannot stand in for a
# library the package forgot to depend on.
check "apt-get install xvfb, for a display" droot_in apt-get install -y --no-install-recommends xvfb
cp "$here/in-root.sh" "$droot_dir/root/in-root.sh"
start_run() { droot_in_offline timeout -k 5 120 /root/in-root.sh; }
start_run 2>&1 | tee "$work/in-root.log" | sed 's/^/  /'
passed=$((passed + $(grep -c '^PASS: ' "$work/in-root.log")))
failed=$((failed + $(grep -c '^FAIL: ' "$work/in-root.log")))
grep -q '^PASS: ' "$work/in-root.log" || { echo "FAIL: the run in the root printed no result"; failed=$((failed + 1)); }
finish
