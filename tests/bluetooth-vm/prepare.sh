#!/usr/bin/env bash
# Builds the guest's kernel and initramfs into <cache-dir> and prints nothing else on success.
#   prepare.sh <cache-dir>
# The Debian kernel package is only downloaded and unpacked, never installed. Everything is kept
# in <cache-dir>, so a second run does no work unless the kernel version changed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$(mkdir -p "$1" && cd "$1" && pwd)
# scripts/test.sh may be preparing the same cache beside its build when the stage starts.
exec 9>"$cache/.lock"
flock 9

# linux-image-amd64 is a meta package: the kernel is the versioned package it depends on.
package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -n1)
[ -n "$package" ] || { echo "cannot resolve the kernel package behind linux-image-amd64" >&2; exit 1; }
version=${package#linux-image-}
tree="$cache/kernel-$version"
initramfs="$cache/initramfs-$version.cpio.gz"

if [ ! -f "$tree/boot/vmlinuz-$version" ]; then
  rm -rf "$tree" "$cache"/linux-image-*.deb
  # apt's download sandbox user cannot write into a build tree owned by someone else.
  (cd "$cache" && apt-get download -qq -o APT::Sandbox::User=root "$package")
  dpkg-deb -x "$cache/${package}"_*.deb "$tree"
  rm -f "$cache/${package}"_*.deb
  depmod -b "$tree" "$version"
fi

if [ ! -f "$initramfs" ] || [ "$initramfs" -ot "$here/init" ]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/bin" "$root/lib/modules" "$root/newroot"
  cp /bin/busybox "$root/bin/busybox"
  cp "$here/init" "$root/init"
  # The load order comes from the kernel's own dependency data: it changes between updates.
  : >"$root/modules.order"
  for module in virtio_pci 9pnet_virtio 9p hci_vhci rfcomm; do
    modprobe -d "$tree" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
  done | awk '!seen[$0]++' | while read -r path; do
    name=$(basename "$path")
    case "$name" in
    *.xz) xz -dc "$path" >"$root/lib/modules/${name%.xz}" && name=${name%.xz} ;;
    *.zst) zstd -qdc "$path" >"$root/lib/modules/${name%.zst}" && name=${name%.zst} ;;
    *) cp "$path" "$root/lib/modules/$name" ;;
    esac
    echo "$name" >>"$root/modules.order"
  done
  (cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$initramfs.tmp"
  mv "$initramfs.tmp" "$initramfs"
fi

ln -sf "kernel-$version/boot/vmlinuz-$version" "$cache/vmlinuz"
ln -sf "initramfs-$version.cpio.gz" "$cache/initramfs.cpio.gz"
