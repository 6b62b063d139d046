#!/usr/bin/env bash
# Installs the Debian packages the project needs, skipping those already present.
#   install-deps.sh run       what building and running the server needs
#   install-deps.sh test      that, plus what the whole test suite needs
#   install-deps.sh wayland   what building needs, plus the headless Wayland desktop of the
#                             test command's wayland stage (mutter, PipeWire, WirePlumber)
#   install-deps.sh --list run|test|wayland   only print that profile's packages, one a line
set -euo pipefail

list_only=false
if [ "${1:-}" = --list ]; then
  list_only=true
  shift
fi
profile=${1:-run}

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-connectivity-dev qt6-qpa-plugins libgl-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libyuv-dev libpixman-1-dev
  xvfb xauth
  libpipewire-0.3-dev libwayland-dev libxkbcommon-dev qt6-wayland
)
test_packages=(
  clang clang-format x11-utils
  libturbojpeg0-dev libjpeg-turbo-progs
  g++-mingw-w64-x86-64-posix wine64
  qemu-system-x86 busybox-static bluez bluez-test-tools dbus tesseract-ocr
  debootstrap
)

# Only for the wayland stage: about 90 packages on top of the test profile's.
wayland_packages=(
  mutter pipewire wireplumber dbus
)

packages=("${run_packages[@]}")
case $profile in
  test) packages+=("${test_packages[@]}") ;;
  wayland) packages+=("${wayland_packages[@]}") ;;
esac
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
