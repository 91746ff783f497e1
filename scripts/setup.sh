#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev zlib1g-dev libminizip-dev libgcrypt20-dev libxerces-c-dev libpoco-dev
  zip unzip gzip coreutils xvfb xauth strace time stress-ng
  libxerces-c-samples libxml2-utils
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxtst-dev fonts-dejavu-core xdg-utils
  dosfstools ntfs-3g mtools libblkid-dev libudev-dev e2fsprogs
  exfat-fuse exfatprogs fusefat
  iproute2 socat util-linux
  openssl glib-networking
  libace-dev default-jdk-headless
  qt6-base-dev
  clang libclang-rt-dev
  lld
)
# One query for all: a package it does not list as installed is missing.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
