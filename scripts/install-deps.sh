#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
  # libraries
  libwxgtk3.2-dev libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev
  libtiff-dev libusb-1.0-0-dev gettext
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # real peers the tests check against
  dosfstools mtools libimage-exiftool-perl exiv2 pngcheck libjpeg-turbo-progs python3 groff-base
  xvfb xauth desktop-file-utils libx11-dev
  # virtual USB cameras for the libusb path
  umockdev libumockdev-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

run_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

export DEBIAN_FRONTEND=noninteractive
run_as_root apt-get update -qq
run_as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
