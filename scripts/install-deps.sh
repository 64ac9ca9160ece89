#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tool itself need.
# One list for the run command and the test command, so that CI sees a
# missing package before a user does.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libutf8proc-dev
  qt6-base-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg
  fonts-dejavu-core fonts-liberation
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root (sudo $0) to install them." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
