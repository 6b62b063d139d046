#!/usr/bin/env bash
# Renders the icon theme's PNG sizes from the SVG drawing. The PNGs are committed, so building
# needs no SVG renderer; run this after changing the drawing (rsvg-convert: librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 24 32 48 64 128 256; do
  mkdir -p "$here/${size}x${size}"
  rsvg-convert -w "$size" -h "$size" "$here/com.kelvolabs.RemoteServer.svg" \
    -o "$here/${size}x${size}/com.kelvolabs.RemoteServer.png"
done
