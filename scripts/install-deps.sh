#!/usr/bin/env bash
# Installs the Debian packages the project needs, if any are missing.
set -euo pipefail

packages=(
  # host build
  build-essential cmake ninja-build pkg-config binutils
  # firmware image and fuzzers
  clang lld libclang-rt-14-dev
  # formatting, static checks and the build's include-graph check
  clang-format clang-tidy python3
  # test and benchmark libraries
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # simulator libraries
  libyaml-cpp-dev nlohmann-json3-dev libpng-dev
  # the real-firmware test
  qemu-system-x86 ovmf mtools
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
