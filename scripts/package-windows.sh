#!/usr/bin/env bash
# Builds the Windows package: brisquel.exe with its progress window, beside
# it the FFmpeg program it runs and the DLLs it needs, laid out as Windows
# programs that bundle Qt are, zipped, and the same staged files in a
# per-user installer (scripts/windows-installer.sh, which also fills in the
# winget and Scoop manifests):
#
#   build-win-package/Brisquel-VERSION-x64-setup.exe
#   build-win-package/manifests/winget/*.yaml, manifests/scoop/brisquel.json
#   build-win-package/Brisquel-VERSION-win64.zip
#     Brisquel/brisquel.exe           with its icon, version and manifest
#     Brisquel/ffmpeg.exe, Qt's and the C++ runtime's DLLs,
#              platforms/qwindows.dll, fonts/fonts.conf (FFmpeg's
#              fontconfig), brisquel.png (the window's icon)
#     Brisquel/README.txt (CR LF), licenses/, BUILD-INFO.txt
#
# The dependencies come from scripts/windows-deps.sh (cached outside the
# clone); brisquel.exe itself is built here, in build-win-package/program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build-win-package"
jobs=$(nproc)
triplet=x86_64-w64-mingw32
cxx=$triplet-g++-posix
mkdir -p "$build"
cache=$("$root/scripts/windows-deps.sh")

declare -A version
version[utf8proc]=$(apt-get source --print-uris -qq utf8proc |
  awk '$2 ~ /^utf8proc_.*\.dsc$/ { sub(/^utf8proc_/, "", $2); sub(/\.dsc$/, "", $2); print $2; exit }')

# utf8proc is compiled into brisquel.exe from its source package.
utf8proc_src=$(find "$build" -maxdepth 1 -type d -name 'utf8proc-*' | head -n 1)
if [[ -z $utf8proc_src || ! -f $utf8proc_src/utf8proc.c ||
  ! -f $build/utf8proc_${version[utf8proc]}.dsc ]]; then
  find "$build" -maxdepth 1 -name 'utf8proc*' -exec rm -rf {} +
  (cd "$build" && apt-get source -qq utf8proc >/dev/null 2>&1) || {
    echo "apt-get source utf8proc failed" >&2
    exit 1
  }
  utf8proc_src=$(find "$build" -maxdepth 1 -type d -name 'utf8proc-*' | head -n 1)
fi

# Qt's toolchain file loads the project's own and adds Qt's prefix to the
# places searched. The program shares the C++ runtime DLLs with Qt, so it is
# not linked statically like the test executables.
# The icon brisquel.exe carries, in the sizes Explorer shows.
/usr/bin/convert "$root/brisquel.png" -define icon:auto-resize=128,64,48,32,24,16 \
  "$build/brisquel.ico"

program_build="$build/program"
cmake -S "$root" -B "$program_build" \
  -DCMAKE_TOOLCHAIN_FILE="$cache/qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,--dynamicbase" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBRISQUEL_PACKAGED=ON -DBRISQUEL_WITH_WINDOW=ON \
  -DBRISQUEL_BUILD_TESTS=OFF -DBRISQUEL_BUILD_BENCH=OFF \
  -DBRISQUEL_UTF8PROC_SOURCE_DIR="$utf8proc_src" \
  -DBRISQUEL_FREETYPE_ROOT="$cache/prefix" \
  -DBRISQUEL_WINDOWS_ICON="$build/brisquel.ico"
cmake --build "$program_build" -j "$jobs" --target brisquel

project_version=$(sed -n 's/^project(brisquel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
stage="$build/stage"
top="$stage/Brisquel"
bin="$top"
rm -rf "$stage"
mkdir -p "$bin/platforms" "$bin/fonts" "$top/licenses"

cp "$root/brisquel.png" "$top/"
cp "$program_build/driver/brisquel.exe" "$cache/ffmpeg/ffmpeg.exe" "$bin/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$cache/qt/bin/$dll.dll" "$bin/"; done
cp "$cache/qt/plugins/platforms/qwindows.dll" "$bin/platforms/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  cp "$($cxx -print-file-name=$dll)" "$bin/"
done
find "$bin" \( -name '*.exe' -o -name '*.dll' \) -exec $triplet-strip --strip-unneeded {} +

# FFmpeg's drawtext asks fontconfig for a font when the program finds none
# of its own; fontconfig reads fonts\fonts.conf beside ffmpeg.exe.
cat >"$bin/fonts/fonts.conf" <<'CONF'
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>WINDOWSFONTDIR</dir>
  <dir>WINDOWSUSERFONTDIR</dir>
  <cachedir>LOCAL_APPDATA_FONTCONFIG_CACHE</cachedir>
  <alias binding="same">
    <family>Sans</family>
    <prefer>
      <family>Arial</family>
      <family>Segoe UI</family>
      <family>DejaVu Sans</family>
      <family>Tahoma</family>
    </prefer>
  </alias>
</fontconfig>
CONF

cp "$cache/share/licenses/"* "$top/licenses/"
cp "$utf8proc_src/LICENSE.md" "$top/licenses/utf8proc-LICENSE.md"
# nlohmann/json (header-only, Debian's nlohmann-json3-dev) writes the reports.
cp /usr/share/doc/nlohmann-json3-dev/copyright \
  "$top/licenses/nlohmann-json-debian-copyright.txt"
{
  cat "$cache/share/BUILD-INFO.txt"
  echo
  echo "utf8proc ${version[utf8proc]} and nlohmann-json3 $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
  echo "are compiled into brisquel.exe, which is"
  echo "brisquel $project_version ($(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "not a git checkout"))."
} >"$top/BUILD-INFO.txt"
# Windows users read the README in Notepad, which wants CR LF.
sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$top/README.txt"

zip_file="$build/Brisquel-$project_version-win64.zip"
rm -f "$zip_file"
(cd "$stage" && zip -qr -X "$zip_file" Brisquel)
echo "Wrote $zip_file: $(du -k "$zip_file" | cut -f 1) KiB, $(du -sk "$top" | cut -f 1) KiB unpacked"
"$root/scripts/windows-installer.sh" "$top" "$build/brisquel.ico" \
  "$project_version" "$zip_file" "$build"
