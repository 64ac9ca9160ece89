#!/usr/bin/env bash
# Builds the program's own FFmpeg for Linux from Debian's ffmpeg source
# package (apt-get source, the version the Windows build uses too), with
# only the components of scripts/ffmpeg-components.txt and Debian's shared
# libx264, FreeType and fontconfig; FFmpeg's own libraries are linked in
# statically. Prints the folder of the finished build as its one line on
# standard output:
#   ${BRISQUEL_FFMPEG_CACHE:-/var/cache/brisquel-ffmpeg}/<key>/
#     ffmpeg     the program
#     share/     BUILD-INFO.txt (source package, version, configure line),
#                source-version (the version alone), FFmpeg's licence texts
#                and Debian's copyright file
# The key is made of the source version, the versions of the libraries'
# development packages, the compiler, the component list and the scripts
# that build it, so the build is reused until one of them changes.
# BRISQUEL_JOBS sets the number of compile jobs (all cores by default).
set -eEuo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${BRISQUEL_JOBS:-$(nproc)}
cc=${CC:-gcc}

version=$(apt-get source --print-uris -qq ffmpeg |
  awk '$2 ~ /^ffmpeg_.*\.dsc$/ { sub(/^ffmpeg_/, "", $2); sub(/\.dsc$/, "", $2); print $2; exit }')
if [[ -z $version ]]; then
  echo "No source package ffmpeg (is the deb-src entry there? scripts/install-deps.sh adds it)" >&2
  exit 1
fi
mapfile -t shared_flags < <("$root/scripts/ffmpeg-flags.sh")

key_text=$(
  echo "ffmpeg $version"
  dpkg-query -W -f='${Package} ${Version}\n' libx264-dev libfreetype-dev libfontconfig-dev
  $cc --version | head -n 1
  sha256sum <"$root/scripts/ffmpeg-components.txt"
  sha256sum <"$root/scripts/ffmpeg-flags.sh"
  sha256sum <"$root/scripts/linux-ffmpeg.sh"
)
key=$(sha256sum <<<"$key_text" | cut -c 1-16)
cache_root=${BRISQUEL_FFMPEG_CACHE:-/var/cache/brisquel-ffmpeg}
cache="$cache_root/$key"
mkdir -p "$cache_root"

# One build at a time per cache; a second caller waits and then reuses it.
exec 9>"$cache_root/lock"
flock 9

build_ffmpeg() {
  local work="$cache_root/_work-$key"
  rm -rf "$cache" "$work"
  mkdir -p "$work" "$cache/share"
  trap 'echo "The FFmpeg build failed; its logs are in $work" >&2' ERR

  (cd "$work" && apt-get source -qq ffmpeg && [[ -f ffmpeg_$version.dsc ]]) \
    >"$work/fetch.log" 2>&1 || {
    cat "$work/fetch.log" >&2
    echo "apt-get source ffmpeg ($version) failed" >&2
    return 1
  }
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'ffmpeg-*' | head -n 1)
  local args=(--prefix=/usr/lib/brisquel --cc="$cc" "${shared_flags[@]}")
  (cd "$src" && ./configure "${args[@]}" && make -j "$jobs") >"$work/build.log" 2>&1

  cp "$src/ffmpeg" "$cache/ffmpeg"
  cp "$src/LICENSE.md" "$cache/share/FFmpeg-LICENSE.md"
  cp "$src/COPYING.GPLv2" "$cache/share/FFmpeg-COPYING.GPLv2"
  cp "$src/debian/copyright" "$cache/share/ffmpeg-debian-copyright"
  {
    echo "FFmpeg built from Debian's source package ffmpeg $version"
    echo "with $($cc --version | head -n 1),"
    echo "linked with $(dpkg-query -W -f='${Package} ${Version}, ' libx264-dev libfreetype-dev libfontconfig-dev | sed 's/, $//')."
    echo
    echo "Configure line:"
    printf ' %q' ./configure "${args[@]}"
    echo
  } >"$cache/share/BUILD-INFO.txt"
  echo "$version" >"$cache/share/source-version"
  trap - ERR
  rm -rf "$work"
  touch "$cache/complete"
}

if [[ ! -f $cache/complete ]]; then
  echo "Building FFmpeg $version into $cache" >&2
  start_s=$(date +%s)
  build_ffmpeg
  echo "FFmpeg built in $(($(date +%s) - start_s)) s" >&2
else
  echo "Reusing FFmpeg $version in $cache" >&2
fi
flock -u 9
echo "$cache"
