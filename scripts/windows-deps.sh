#!/usr/bin/env bash
# Cross-builds the Windows package's dependencies with Debian's MinGW-w64
# (posix threads) from Debian's own source packages: x264, freetype, expat
# and fontconfig (static, for FFmpeg's drawtext), FFmpeg's ffmpeg.exe
# (static, with the components of scripts/ffmpeg-components.txt, the list
# the Linux build uses too) and Qt's qtbase (shared: Core, Gui, Widgets,
# the qwindows plug-in). Called by scripts/package-windows.sh; prints the
# folder of the finished build as its one line on standard output.
#
# The build takes the most time of the package, so it lands in a cache
# folder outside the clone, in three parts, each keyed on its source
# package versions, the compiler and the function of this script that
# builds it, so that a change to one part (FFmpeg's component list, say)
# builds that part alone and not Qt again; a machine that comes back
# reuses them all:
#   ${BRISQUEL_WIN_DEPS_CACHE:-/var/cache/brisquel-win-deps}/
#     qt-<key>/       Qt 6, installed (bin/*.dll, plugins/, lib/cmake/Qt6/)
#     libs-<key>/     x264, freetype, expat, fontconfig: include/, lib/*.a,
#                     lib/pkgconfig/, lib/cmake/freetype/
#     ffmpeg-<key>/   ffmpeg.exe (its key takes in the libraries' key)
#     <key>/          what this script prints: qt, prefix and ffmpeg (links
#                     to the parts above), share/ with the licence texts and
#                     BUILD-INFO.txt (source packages and versions,
#                     configure lines)
# BRISQUEL_JOBS sets the number of compile jobs (all cores by default).
set -eEuo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build="$root/build-win-package"
jobs=${BRISQUEL_JOBS:-$(nproc)}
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

cache_root=${BRISQUEL_WIN_DEPS_CACHE:-/var/cache/brisquel-win-deps}
mkdir -p "$cache_root"
work_root="$build/_deps"

# toolchain_text PREFIX: the CMake toolchain file, finding libraries in
# MinGW-w64's folder and PREFIX.
toolchain_text() {
  cat <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $1)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

# fetch WORK PACKAGE: apt-get source PACKAGE into WORK/src; prints the
# unpacked folder.
fetch() {
  mkdir -p "$1/src"
  (cd "$1/src" && apt-get source -qq "$2" >"$1/fetch-$2.log" 2>&1 &&
    [[ -f ${2}_${version[$2]}.dsc ]]) || {
    cat "$1/fetch-$2.log" >&2
    echo "apt-get source $2 (${version[$2]}) failed" >&2
    return 1
  }
  find "$1/src" -maxdepth 1 -type d -name "$2-*" | head -n 1
}

# record INFO TITLE COMMAND...: one configure line for BUILD-INFO.txt.
record() {
  local info=$1
  printf '\n%s:\n ' "$2" >>"$info"
  shift 2
  printf ' %q' "$@" >>"$info"
  echo >>"$info"
}

# Each build_PART OUT WORK builds its part into the folder OUT, with the
# scratch folder WORK, and leaves its configure lines in OUT/info.txt and
# its licence texts in OUT/licenses/.

build_qt() {
  local out=$1 work=$2 s b
  s=$(fetch "$work" qt6-base)
  b="$work/qt-build"
  toolchain_text "" >"$work/mingw-w64.cmake"
  local args=(
    -S "$s" -B "$b" -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$work/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$out/qt"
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
  record "$out/info.txt" "Qt (qt6-base)" cmake "${args[@]}"
  cmake "${args[@]}"
  cmake --build "$b" -j "$jobs"
  cmake --install "$b"
  cp "$s/debian/copyright" "$out/licenses/qt6-base-debian-copyright.txt"
  cp /usr/share/common-licenses/LGPL-3 "$out/licenses/Qt-LGPL-3.txt"
  cp /usr/share/common-licenses/GPL-3 "$out/licenses/GPL-3.txt"
}

build_libs() {
  local out=$1 work=$2 s args
  local prefix="$out/prefix"
  local toolchain="$work/mingw-w64.cmake"
  toolchain_text "$prefix" >"$toolchain"

  s=$(fetch "$work" x264)
  args=(--host=$triplet --cross-prefix=$triplet- --prefix="$prefix"
    --enable-static --disable-cli --disable-opencl --bit-depth=8)
  record "$out/info.txt" x264 ./configure "${args[@]}"
  (cd "$s" && CC=$cc ./configure "${args[@]}" && make -j "$jobs" && make install)
  cp "$s/debian/copyright" "$out/licenses/x264-debian-copyright.txt"
  cp "$s/COPYING" "$out/licenses/x264-COPYING.txt"

  s=$(fetch "$work" freetype)
  args=(-S "$s" -B "$work/freetype-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
    -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_PNG=ON
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BROTLI=ON)
  record "$out/info.txt" freetype cmake "${args[@]}"
  cmake "${args[@]}"
  cmake --build "$work/freetype-build" -j "$jobs"
  cmake --install "$work/freetype-build"
  cp "$s/debian/copyright" "$out/licenses/freetype-debian-copyright.txt"
  cp "$s/LICENSE.TXT" "$out/licenses/freetype-LICENSE.txt"
  cp "$s/docs/FTL.TXT" "$out/licenses/freetype-FTL.txt"

  s=$(fetch "$work" expat)
  args=(-S "$s/expat" -B "$work/expat-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON)
  record "$out/info.txt" expat cmake "${args[@]}"
  cmake "${args[@]}"
  # Debian's security fixes test "#if XML_DTD == 1", as the autotools
  # header defines it; the CMake one leaves the macro empty.
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' "$work/expat-build/expat_config.h"
  cmake --build "$work/expat-build" -j "$jobs"
  cmake --install "$work/expat-build"
  cp "$s/debian/copyright" "$out/licenses/expat-debian-copyright.txt"
  cp "$s/COPYING" "$out/licenses/expat-COPYING.txt"

  s=$(fetch "$work" fontconfig)
  args=(--host=$triplet --prefix="$prefix" --enable-static --disable-shared
    --disable-docs --disable-nls --disable-cache-build
    --with-default-fonts=WINDOWSFONTDIR)
  record "$out/info.txt" fontconfig ./configure "${args[@]}"
  (
    export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=
    cd "$s"
    CC=$cc ./configure "${args[@]}"
    make -j "$jobs" -C src
    make -C src install
    make install-pkgconfigDATA
    make -C fontconfig install
  )
  cp "$s/debian/copyright" "$out/licenses/fontconfig-debian-copyright.txt"
  cp "$s/COPYING" "$out/licenses/fontconfig-COPYING.txt"
}

# Links the static libraries of the part in $libs.
build_ffmpeg() {
  local out=$1 work=$2 s shared
  mapfile -t shared < <("$root/scripts/ffmpeg-flags.sh")
  s=$(fetch "$work" ffmpeg)
  local args=(--prefix="$work/ffmpeg-install" --target-os=mingw32 --arch=x86_64
    --cross-prefix=$triplet- --cc=$cc --cxx=$cxx
    --pkg-config=pkg-config --pkg-config-flags=--static
    --extra-ldflags=-static
    --enable-static --disable-shared --enable-w32threads
    "${shared[@]}")
  record "$out/info.txt" FFmpeg ./configure "${args[@]}"
  (
    export PKG_CONFIG_LIBDIR="$libs/prefix/lib/pkgconfig" PKG_CONFIG_PATH=
    cd "$s"
    ./configure "${args[@]}"
    make -j "$jobs"
  )
  mkdir -p "$out/ffmpeg"
  cp "$s/ffmpeg.exe" "$out/ffmpeg/ffmpeg.exe"
  cp "$s/debian/copyright" "$out/licenses/ffmpeg-debian-copyright.txt"
  cp "$s/LICENSE.md" "$out/licenses/FFmpeg-LICENSE.md"
  cp "$s/COPYING.GPLv2" "$out/licenses/FFmpeg-COPYING.GPLv2.txt"
}

# part_key FUNCTION WORDS...: a part's key, made of the words (source
# package names stand for their versions), the compilers and the
# functions that build it.
part_key() {
  local fn=$1 p
  shift
  {
    for p in "$@"; do
      if [[ -n ${version[$p]:-} ]]; then echo "$p ${version[$p]}"; else echo "$p"; fi
    done
    echo "$cc $cxx $triplet"
    $cxx --version | head -n 1
    declare -f "$fn" toolchain_text fetch record
  } | sha256sum | cut -c 1-16
}

qt_key=$(part_key build_qt qt6-base)
libs_key=$(part_key build_libs x264 freetype expat fontconfig)
ffmpeg_key=$(part_key build_ffmpeg ffmpeg "libs $libs_key" \
  "$(sha256sum <"$root/scripts/ffmpeg-components.txt")" \
  "$(sha256sum <"$root/scripts/ffmpeg-flags.sh")")
qt="$cache_root/qt-$qt_key"
libs="$cache_root/libs-$libs_key"
ffmpeg="$cache_root/ffmpeg-$ffmpeg_key"

# The whole: links to the three parts, the licence texts and the record.
assemble() {
  rm -rf "$cache"
  mkdir -p "$cache/share/licenses"
  ln -s "$qt/qt" "$cache/qt"
  ln -s "$libs/prefix" "$cache/prefix"
  ln -s "$ffmpeg/ffmpeg" "$cache/ffmpeg"
  local lic="$cache/share/licenses" part p
  for part in "$qt" "$libs" "$ffmpeg"; do cp "$part/licenses/"* "$lic/"; done
  cp /usr/share/common-licenses/GPL-2 "$lic/GPL-2.txt"
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$lic/MinGW-w64-GCC-runtime-copyright.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$lic/MinGW-w64-winpthreads-copyright.txt"
  {
    echo "Brisquel for Windows: dependencies built from these Debian source packages"
    echo "with $($cxx --version | head -n 1)."
    echo
    for p in "${dep_sources[@]}"; do echo "  $p ${version[$p]}"; done
    echo
    echo "Configure lines:"
    cat "$libs/info.txt" "$ffmpeg/info.txt" "$qt/info.txt"
  } >"$cache/share/BUILD-INFO.txt"
  touch "$cache/complete"
}
key=$( (
  echo "$qt_key $libs_key $ffmpeg_key"
  declare -f assemble
) | sha256sum | cut -c 1-16)
cache="$cache_root/$key"

# build_part NAME FOLDER FUNCTION: builds a part, its log in
# $work_root/NAME/.
build_part() {
  local name=$1 out=$2 fn=$3
  local work="$work_root/$name"
  rm -rf "$out" "$work"
  mkdir -p "$work" "$out/licenses"
  : >"$out/info.txt"
  # errexit holds inside the subshell only when nothing tests its status.
  local status
  set +e
  (
    set -e
    "$fn" "$out" "$work"
  ) >"$work/build.log" 2>&1
  status=$?
  set -e
  if ((status != 0)); then
    tail -n 40 "$work/build.log" >&2
    echo "The Windows $name build failed; its logs are in $work" >&2
    return 1
  fi
  rm -rf "$work"
  touch "$out/complete"
}

# One build at a time per cache; a second caller waits and then reuses it.
exec 9>"$cache_root/lock"
flock 9

if [[ ! -f $cache/complete ]]; then
  start_s=$(date +%s)
  # Qt takes longest and needs none of the others: it builds meanwhile.
  qt_pid=
  if [[ ! -f $qt/complete ]]; then
    echo "Building Qt for Windows into $qt (log in $work_root/qt)" >&2
    build_part qt "$qt" build_qt &
    qt_pid=$!
    trap 'kill "$qt_pid" 2>/dev/null' ERR
  fi
  if [[ ! -f $libs/complete ]]; then
    echo "Building the Windows libraries into $libs (log in $work_root/libs)" >&2
    build_part libs "$libs" build_libs
  fi
  if [[ ! -f $ffmpeg/complete ]]; then
    echo "Building FFmpeg for Windows into $ffmpeg (log in $work_root/ffmpeg)" >&2
    build_part ffmpeg "$ffmpeg" build_ffmpeg
  fi
  [[ -z $qt_pid ]] || wait "$qt_pid"
  assemble
  echo "Windows dependencies built in $(($(date +%s) - start_s)) s" >&2
else
  echo "Reusing the Windows dependencies in $cache" >&2
fi
flock -u 9
echo "$cache"
