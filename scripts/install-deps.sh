#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already present.
#   install-deps.sh run       what building and running the server needs
#   install-deps.sh test      that, plus what the whole test suite needs
#   install-deps.sh --list run|test   only print that profile's packages, one a line
set -euo pipefail

list_only=false
if [ "${1:-}" = --list ]; then
  list_only=true
  shift
fi
profile=${1:-run}

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-connectivity-dev qt6-websockets-dev qt6-qpa-plugins libgl-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxdamage-dev libxfixes-dev
  libxrender-dev libx11-xcb-dev libxcb-shm0-dev
  libyuv-dev libpixman-1-dev libturbojpeg0-dev libjpeg62-turbo-dev libavcodec-dev libavutil-dev
  libssl-dev libqrencode-dev
  xvfb xauth
  libpipewire-0.3-dev libwayland-dev libxkbcommon-dev qt6-wayland
)
# What each stage needs beyond the run list (scripts/test.sh names the commands it checks for).
# A minimal Debian (debootstrap --variant=minbase) has none of these; tests/fresh-debian/check.sh
# proves the list on one.
test_packages=(
  git clang-format                              # format: the file list and the check
  clang libclang-rt-14-dev                      # fuzz: clang does not bring its fuzzing runtime
  x11-utils libjpeg-turbo-progs
  iproute2                                      # loopback-only network namespaces (ip), ss
  nftables                                      # ctest: a phone that vanishes (its packets dropped)
  g++-mingw-w64-x86-64-posix wine64 xz-utils    # windows: the cross compiler, Wine, Qt's archive
  nsis                                          # windows: makensis makes the setup program
  qemu-system-x86 busybox-static kmod           # bluetooth-vm: guest, its initramfs, depmod
  bluez bluez-test-tools dbus python3           # bluetooth-vm: the guest runs these
  tesseract-ocr zbar-tools                      # bluetooth-vm, windows, e2e: the window's labels, its QR code
  debootstrap                                   # sanitize and package: the Debian roots
  file desktop-file-utils appstream lintian     # package: cpack's shlibdeps, the validators
  mutter pipewire wireplumber                   # wayland: the compositor, about 90 packages
  sway xdg-desktop-portal-wlr                   # wayland: the wlroots row, 10 packages, 4 MB
  kwin-wayland xdg-desktop-portal-kde qtwayland5  # wayland: the KWin row, ~140 packages, 180 MB
  chromium openssl                              # browser tests: the browser e2e test drives it, certificates
)

packages=("${run_packages[@]}")
[ "$profile" = test ] && packages+=("${test_packages[@]}")
if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
