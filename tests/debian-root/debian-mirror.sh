#!/usr/bin/env bash
# Prints the URI of the main Debian archive this machine's apt is set up with, so that a
# root for another release is made from the same mirror without naming a host anywhere.
#   debian-mirror.sh [etc-dir]   etc-dir defaults to /etc (another one for trying configs)
# The main archive is the entry whose suites include the release's own codename (not only
# its -security or -updates suites); failing that, any entry whose path ends in /debian.
set -euo pipefail

etc=${1:-/etc}
codename=$( (. "$etc/os-release" 2>/dev/null && echo "${VERSION_CODENAME:-}") || true)

files=()
[ -f "$etc/apt/sources.list" ] && files+=("$etc/apt/sources.list")
for f in "$etc"/apt/sources.list.d/*.list "$etc"/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && files+=("$f")
done
[ ${#files[@]} -gt 0 ] || {
  echo "debian-mirror: no apt sources under $etc/apt" >&2
  exit 1
}

# One line "URI<TAB>suite suite ..." per enabled binary entry, from both source formats.
entries() {
  local f
  for f in "${files[@]}"; do
    case $f in
    *.sources)
      awk '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "")
            { n = split(uris, u, " "); for (i = 1; i <= n; i++) print u[i] "\t" suites }
          types = ""; uris = ""; suites = ""; enabled = ""
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
          key = tolower($1); sub(/:$/, "", key)
          val = $0; sub(/^[^:]*:[ \t]*/, "", val); gsub(/[ \t]+/, " ", val)
          if (key == "types") types = val
          else if (key == "uris") uris = val
          else if (key == "suites") suites = val
          else if (key == "enabled") enabled = tolower(val)
        }
        END { flush() }' "$f"
      ;;
    *)
      # deb [options] URI suite component...
      awk '
        /^[ \t]*deb[ \t]/ {
          line = $0; sub(/#.*/, "", line); sub(/^[ \t]*deb[ \t]+/, "", line)
          if (line ~ /^\[/) sub(/^\[[^]]*\][ \t]*/, "", line)
          split(line, w, /[ \t]+/)
          if (w[1] != "" && w[2] != "") print w[1] "\t" w[2]
        }' "$f"
      ;;
    esac
  done
}

usable() { [[ $1 =~ ^(https?|file):// ]]; }

mirror=""
if [ -n "$codename" ]; then
  while IFS=$'\t' read -r uri suites; do
    if usable "$uri" && [[ " $suites " == *" $codename "* ]]; then
      mirror=$uri
      break
    fi
  done < <(entries)
fi
if [ -z "$mirror" ]; then
  while IFS=$'\t' read -r uri suites; do
    if usable "$uri" && [[ ${uri%/} == */debian ]] && [[ " $suites " != *-security* ]]; then
      mirror=$uri
      break
    fi
  done < <(entries)
fi
[ -n "$mirror" ] || {
  echo "debian-mirror: found no entry for the main Debian archive in: ${files[*]}" >&2
  exit 1
}
echo "${mirror%/}"
