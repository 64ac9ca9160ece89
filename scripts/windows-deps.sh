#!/usr/bin/env bash
# Cross-builds the Windows package's dependencies with Debian's MinGW-w64
# (posix threads) from Debian's own source packages: x264, freetype, expat
# and fontconfig (static, for FFmpeg's drawtext), FFmpeg's ffmpeg.exe
# (static) and Qt's qtbase (shared: Core, Gui, Widgets, the qwindows
# plug-in). Called by scripts/package-windows.sh; prints the folder of the
# finished build as its one line on standard output.
#
# The build takes the most time of the package, so it lands in a cache
# folder outside the clone, keyed on the source package versions, the
# compiler and this script; a machine that comes back reuses it:
#   ${BRISQUEL_WIN_DEPS_CACHE:-/var/cache/brisquel-win-deps}/<key>/
#     prefix/   x264, freetype, expat, fontconfig: include/, lib/*.a,
#               lib/pkgconfig/, lib/cmake/freetype/
#     ffmpeg/   ffmpeg.exe
#     qt/       Qt 6, installed (bin/*.dll, plugins/, lib/cmake/Qt6/)
#     share/    licence texts and BUILD-INFO.txt (source packages and
#               versions, configure lines)
set -eEuo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build="$root/build-win-package"
jobs=$(nproc)
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
mkdir -p "$build"

# Source package names as apt-get source knows them, and the version each
# would fetch (taken from the .dsc file name the machine's sources offer).
dep_sources=(x264 freetype expat fontconfig ffmpeg qt6-base)
source_version() {
  apt-get source --print-uris -qq "$1" |
    awk -v p="$1" '$2 ~ "^" p "_.*\\.dsc$" { sub("^" p "_", "", $2); sub("\\.dsc$", "", $2); print $2; exit }'
}
declare -A version
for p in "${dep_sources[@]}"; do
  version[$p]=$(source_version "$p")
  if [[ -z ${version[$p]} ]]; then
    echo "No source package $p (is the deb-src entry there?)" >&2
    exit 1
  fi
done

key_text=$(
  for p in "${dep_sources[@]}"; do echo "$p ${version[$p]}"; done
  $cxx --version | head -n 1
  sha256sum <"$root/scripts/windows-deps.sh"
)
key=$(sha256sum <<<"$key_text" | cut -c 1-16)
cache_root=${BRISQUEL_WIN_DEPS_CACHE:-/var/cache/brisquel-win-deps}
cache="$cache_root/$key"
mkdir -p "$cache_root"

# One build at a time per cache; a second caller waits and then reuses it.
exec 9>"$cache_root/lock"
flock 9

build_deps() {
  local work="$build/_deps"
  local prefix="$cache/prefix"
  local info="$cache/share/BUILD-INFO.txt"
  rm -rf "$cache" "$work"
  mkdir -p "$work/src" "$prefix" "$cache/share/licenses"

  local p
  for p in "${dep_sources[@]}"; do
    (cd "$work/src" && apt-get source -qq "$p" >"$work/fetch-$p.log" 2>&1 &&
      [[ -f ${p}_${version[$p]}.dsc ]]) || {
      cat "$work/fetch-$p.log" >&2
      echo "apt-get source $p (${version[$p]}) failed" >&2
      return 1
    }
  done
  src() { find "$work/src" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

  {
    echo "Brisquel for Windows: dependencies built from these Debian source packages"
    echo "with $($cxx --version | head -n 1)."
    echo
    for p in "${dep_sources[@]}"; do echo "  $p ${version[$p]}"; done
    echo
    echo "Configure lines:"
  } >"$info"
  record() {
    printf '\n%s:\n ' "$1" >>"$info"
    shift
    printf ' %q' "$@" >>"$info"
    echo >>"$info"
  }

  local toolchain="$work/toolchain.cmake"
  cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

  # Qt takes longest and needs none of the others: it builds meanwhile.
  build_qt() {
    local s b
    s=$(src qt6-base)
    b="$work/qt-build"
    local args=(
      -S "$s" -B "$b" -G Ninja
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX="$cache/qt"
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
      -DQT_QMAKE_TARGET_MKSPEC=win32-g++
      -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
      -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF
      -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
      -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
      -DFEATURE_icu=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF
      -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
      -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
      -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
      -DFEATURE_textodfwriter=OFF
      -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
      -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF
      -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF
      -DFEATURE_system_libb2=OFF
    )
    record "Qt (qt6-base)" cmake "${args[@]}"
    cmake "${args[@]}"
    cmake --build "$b" -j "$jobs"
    cmake --install "$b"
  }
  local qt_log="$work/qt.log"
  build_qt >"$qt_log" 2>&1 &
  qt_pid=$!
  trap 'kill "$qt_pid" 2>/dev/null; echo "The Windows dependency build failed; its logs are in $work" >&2' ERR

  local s args
  (
    s=$(src x264)
    cd "$s"
    args=(--host=$triplet --cross-prefix=$triplet- --prefix="$prefix"
      --enable-static --disable-cli --disable-opencl --bit-depth=8)
    record x264 ./configure "${args[@]}"
    CC=$cc ./configure "${args[@]}"
    make -j "$jobs"
    make install
  ) >"$work/x264.log" 2>&1

  (
    s=$(src freetype)
    args=(-S "$s" -B "$work/freetype-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
      -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON
      -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BROTLI=ON)
    record freetype cmake "${args[@]}"
    cmake "${args[@]}"
    cmake --build "$work/freetype-build" -j "$jobs"
    cmake --install "$work/freetype-build"
  ) >"$work/freetype.log" 2>&1

  (
    s=$(src expat)
    args=(-S "$s/expat" -B "$work/expat-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
      -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
      -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON)
    record expat cmake "${args[@]}"
    cmake "${args[@]}"
    # Debian's security fixes test "#if XML_DTD == 1", as the autotools
    # header defines it; the CMake one leaves the macro empty.
    sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$work/expat-build/expat_config.h"
    cmake --build "$work/expat-build" -j "$jobs"
    cmake --install "$work/expat-build"
  ) >"$work/expat.log" 2>&1

  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
  export PKG_CONFIG_PATH=
  (
    s=$(src fontconfig)
    cd "$s"
    args=(--host=$triplet --prefix="$prefix" --enable-static --disable-shared
      --disable-docs --disable-nls --disable-cache-build
      --with-default-fonts=WINDOWSFONTDIR)
    record fontconfig ./configure "${args[@]}"
    CC=$cc ./configure "${args[@]}"
    make -j "$jobs" -C src
    make -C src install
    make install-pkgconfigDATA
    make -C fontconfig install
  ) >"$work/fontconfig.log" 2>&1

  (
    s=$(src ffmpeg)
    cd "$s"
    args=(--prefix="$cache/ffmpeg-install" --target-os=mingw32 --arch=x86_64
      --cross-prefix=$triplet- --cc=$cc --cxx=$cxx
      --pkg-config=pkg-config --pkg-config-flags=--static
      --extra-ldflags=-static
      --enable-gpl --enable-static --disable-shared
      --disable-autodetect --enable-w32threads
      --disable-everything --disable-doc --disable-ffplay --disable-ffprobe
      --disable-network --disable-debug
      --enable-libx264 --enable-libfreetype --enable-libfontconfig
      --enable-demuxer=mov --enable-muxer=mov,mp4,h264,hevc
      --enable-decoder=h264,hevc --enable-parser=h264,hevc,aac
      --enable-encoder=libx264
      --enable-bsf=h264_mp4toannexb,hevc_mp4toannexb
      --enable-filter=drawtext,scale,format,null,anull,copy,aformat,aresample
      --enable-protocol=file,pipe)
    record FFmpeg ./configure "${args[@]}"
    ./configure "${args[@]}"
    make -j "$jobs"
    mkdir -p "$cache/ffmpeg"
    cp ffmpeg.exe "$cache/ffmpeg/ffmpeg.exe"
  ) >"$work/ffmpeg.log" 2>&1

  trap - ERR
  wait "$qt_pid" || {
    tail -n 40 "$qt_log" >&2
    echo "Qt build failed: $qt_log" >&2
    return 1
  }

  # The licence texts of everything in the package, and Debian's copyright
  # file of each source package.
  local lic="$cache/share/licenses"
  for p in "${dep_sources[@]}"; do cp "$(src "$p")/debian/copyright" "$lic/$p-debian-copyright.txt"; done
  cp "$(src ffmpeg)/LICENSE.md" "$lic/FFmpeg-LICENSE.md"
  cp "$(src ffmpeg)/COPYING.GPLv2" "$lic/FFmpeg-COPYING.GPLv2.txt"
  cp "$(src x264)/COPYING" "$lic/x264-COPYING.txt"
  cp "$(src freetype)/LICENSE.TXT" "$lic/freetype-LICENSE.txt"
  cp "$(src freetype)/docs/FTL.TXT" "$lic/freetype-FTL.txt"
  cp "$(src expat)/COPYING" "$lic/expat-COPYING.txt"
  cp "$(src fontconfig)/COPYING" "$lic/fontconfig-COPYING.txt"
  cp /usr/share/common-licenses/LGPL-3 "$lic/Qt-LGPL-3.txt"
  cp /usr/share/common-licenses/GPL-3 "$lic/GPL-3.txt"
  cp /usr/share/common-licenses/GPL-2 "$lic/GPL-2.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$lic/MinGW-w64-GCC-runtime-copyright.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$lic/MinGW-w64-winpthreads-copyright.txt"
  rm -rf "$work"
  touch "$cache/complete"
}

if [[ ! -f $cache/complete ]]; then
  echo "Building the Windows dependencies into $cache (logs in $build/_deps)" >&2
  start_s=$(date +%s)
  build_deps
  echo "Windows dependencies built in $(($(date +%s) - start_s)) s" >&2
else
  echo "Reusing the Windows dependencies in $cache" >&2
fi
flock -u 9
echo "$cache"
