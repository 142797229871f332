#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
# Does nothing (and needs no root) when everything is already present.
set -euo pipefail

packages=(
  cmake ninja-build make g++ clang python3
  libgtest-dev googletest libbenchmark-dev
  libclang-rt-14-dev valgrind time
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine64 wine32:i386
  lld llvm osslsigncode openssl
  mono-mcs mono-runtime python3-pytest
  mono-devel mono-utils mono-xbuild nuget python3-mypy python3-pip
  chromium nodejs
  tshark wireshark-common wireshark xvfb xdotool imagemagick
  zlib1g-dev libz-mingw-w64-dev prometheus prometheus-node-exporter
  clang-format clang-tidy clang-tools shellcheck
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# Other installs may hold the package lock for a while; wait for them.
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
