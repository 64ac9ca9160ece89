#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tool itself need.
# One list for the run command and the test command, so that CI sees a
# missing package before a user does.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libutf8proc-dev libfreetype-dev libfontconfig-dev libx264-dev
  libssl-dev nlohmann-json3-dev
  qt6-base-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  ffmpeg
  fonts-dejavu-core fonts-liberation fonts-wqy-zenhei fonts-tlwg-loma-ttf
  fonts-noto-color-emoji
  clang libclang-rt-14-dev libc++-14-dev libc++abi-14-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev
  lintian help2man
  nasm gperf ninja-build qt6-base-dev-tools zip unzip xvfb fonts-wine
  exfat-fuse exfatprogs imagemagick nsis strace
)

# The program's own FFmpeg is built from Debian's ffmpeg source package, and
# the Windows builds compile utf8proc (and, for the Windows package, FFmpeg,
# Qt and the libraries they use) from Debian's source packages (apt-get
# source): they need a deb-src entry for bookworm's main. It is made from
# the machine's own entry for bookworm's main, so it uses the same mirror or
# proxy.
src_entry=/etc/apt/sources.list.d/brisquel-src.sources
need_update=0
if ! apt-cache showsrc utf8proc 2>/dev/null | grep -q '^Package: utf8proc$'; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "No source entry for utf8proc; run $0 as root to add one" \
      "(sudo $0, or $0 in a root shell)." >&2
    exit 1
  fi
  configured=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources; do
    [[ -f $f && $f != "$src_entry" ]] && configured+=("$f")
  done
  if ! entry=$("$(dirname "$0")/deb-src-entry.sh" "${configured[@]}"); then
    echo "No configured APT entry serves bookworm main; add one first." >&2
    exit 1
  fi
  printf '%s\n' "$entry" >"$src_entry"
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root to install them: sudo $0, or $0 in a" \
      "root shell." >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
elif ((need_update)); then
  apt-get update
fi
