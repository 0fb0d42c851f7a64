#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that building, testing and packaging the
# suite need.
# Run as root (or through sudo). Quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev
  libsdl2-dev libpng-dev libncurses-dev
  mtools dosfstools fdisk util-linux python3 parted busybox
  xvfb xdotool tmux
  clang-format clang libclang-rt-dev
  scdoc man-db dpkg-dev lintian bash-completion
  libnbd-dev qemu-utils nbdkit gnutls-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "All build and test packages are installed."
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Run as root: missing ${missing[*]}" >&2; exit 1; }
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
