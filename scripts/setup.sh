#!/usr/bin/env bash
# Installs the Debian packages vitrea needs (only those missing), then
# configures and builds it into build/ (or $VITREA_BUILD_DIR).
# Usage: scripts/setup.sh [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git python3
  libsdl2-dev libfreetype-dev libfontconfig-dev libpng-dev libpci-dev pci.ids libopenexr-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
  fonts-dejavu-core fontconfig
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev
  xvfb xfonts-base xdotool x11-utils x11-xserver-utils glslang-tools
  help2man file
  parallel rsync openssh-client openssh-server slurm-wlm munge
  openimageio-tools
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "vitrea setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build="${VITREA_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
