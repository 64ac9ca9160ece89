#!/usr/bin/env bash
# Cross-builds everything but the Qt window for Windows with MinGW-w64 and
# runs the test suite under Wine. Called by scripts/test.sh after the native
# suite; expects scripts/install-deps.sh to have run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-win"
deps="$build/_deps"
mkdir -p "$deps"

# utf8proc from Debian's source package, fetched once per build folder.
utf8proc_src=$(find "$deps" -maxdepth 1 -type d -name 'utf8proc-*' | head -n 1)
if [[ -z $utf8proc_src || ! -f $utf8proc_src/utf8proc.c ]]; then
  # A half-unpacked folder from an interrupted run would stop dpkg-source.
  find "$deps" -maxdepth 1 -type d -name 'utf8proc-*' -exec rm -rf {} +
  (cd "$deps" && apt-get source -qq utf8proc >/dev/null 2>&1) || {
    echo "apt-get source utf8proc failed (is the deb-src entry there?)" >&2
    exit 1
  }
  utf8proc_src=$(find "$deps" -maxdepth 1 -type d -name 'utf8proc-*' | head -n 1)
fi

# FreeType from Debian's source package, built static once per build folder
# with none of its optional libraries: reading a font's character map needs
# none of them.
freetype="$deps/freetype"
if [[ ! -f $freetype/lib/libfreetype.a ]]; then
  rm -rf "$deps"/freetype-[0-9]* "$deps/freetype-build"
  (cd "$deps" && apt-get source -qq freetype >/dev/null 2>&1) || {
    echo "apt-get source freetype failed (is the deb-src entry there?)" >&2
    exit 1
  }
  freetype_src=$(find "$deps" -maxdepth 1 -type d -name 'freetype-[0-9]*' | head -n 1)
  cmake -S "$freetype_src" -B "$deps/freetype-build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX="$freetype" -DCMAKE_INSTALL_LIBDIR=lib \
    -DFT_DISABLE_ZLIB=TRUE -DFT_DISABLE_BZIP2=TRUE -DFT_DISABLE_PNG=TRUE \
    -DFT_DISABLE_HARFBUZZ=TRUE -DFT_DISABLE_BROTLI=TRUE >/dev/null
  cmake --build "$deps/freetype-build" -j "$(nproc)" >/dev/null
  cmake --install "$deps/freetype-build" >/dev/null
fi

cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRISQUEL_WITH_WINDOW=OFF \
  -DBRISQUEL_BUILD_BENCH=OFF \
  -DBRISQUEL_UTF8PROC_SOURCE_DIR="$utf8proc_src" \
  -DBRISQUEL_FREETYPE_ROOT="$freetype" \
  -DBRISQUEL_GTEST_SOURCE_DIR=/usr/src/googletest
cmake --build "$build" -j "$(nproc)"

# Wine, headless, in a prefix of the build's own. LANG must name a UTF-8
# locale or Wine mangles non-ASCII arguments; Mono and Gecko are not needed.
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
unset DISPLAY

# One wine server for the whole job. The prefix is set up once, with every
# stream on the null device: Wine's background services otherwise inherit
# ctest's pipes and keep them open, and ctest waits for ever.
mkdir -p "$WINEPREFIX"
# Fails only when a server already runs for this prefix, which serves too.
wineserver -p || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine wineboot --init </dev/null >/dev/null 2>&1
# A CJK font under the name of a stock Japanese one, for the test of the
# camera name's font choice.
cp /usr/share/fonts/truetype/wqy/wqy-zenhei.ttc \
  "$WINEPREFIX/drive_c/windows/Fonts/msgothic.ttc"

# Once in a fresh CI run a test failed under Wine in 0.01 s without a line
# of output (the test itself is plain computation, and it passed on every
# other run): a failed start of Wine, not of the test. A test that fails
# is therefore run a second time, and its first failure stays in the log.
# One wine server carries every test's system calls, so past about eight
# tests at once they only queue on it (measured on 15 cores: 8.4 s for the
# suite with 15 at once, 7.3 s with 8, and a child's 7 MiB of output took
# twice as long).
jobs=$(nproc)
((jobs <= 8)) || jobs=8
ctest --test-dir "$build" --output-on-failure -j "$jobs" \
  --repeat until-pass:2
