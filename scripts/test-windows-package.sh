#!/usr/bin/env bash
# Runs the Windows package's end-to-end tests under Wine: the zip that
# scripts/package-windows.sh wrote, unzipped, with its own ffmpeg.exe and
# the progress window on a virtual X server, and the installer made from
# the same files, with its manifests. Called by scripts/test.sh after
# the native suite (build/) and the cross-built one (build-win/, which holds
# the tests' Windows helpers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(brisquel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip_file="$root/build-win-package/Brisquel-$version-win64.zip"
installer="$root/build-win-package/Brisquel-$version-x64-setup.exe"
unzipped="$root/build-win-package/unzipped"
helpers="$root/build-win/tests"
build="$root/build"

rm -rf "$unzipped"
mkdir -p "$unzipped"
unzip -q "$zip_file" -d "$unzipped"

cmake -S "$root" -B "$build" \
  -DBRISQUEL_WINDOWS_PACKAGE_DIR="$unzipped/Brisquel" \
  -DBRISQUEL_WINDOWS_HELPER_DIR="$helpers" \
  -DBRISQUEL_WINDOWS_INSTALLER="$installer"
cmake --build "$build" -j "$(nproc)" --target windows_package_test brisquel

# A prefix of the package tests' own; LANG must name a UTF-8 locale or Wine
# mangles non-ASCII arguments.
export WINEPREFIX="$root/build-win-package/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8

# Qt needs an X server: without one it stops on an error box that nobody
# can close. Xvfb picks a free display and reports it.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" \
  >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [[ -s $display_file ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$display_file")"

mkdir -p "$WINEPREFIX"
wineserver -p || true
timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure -L windows_package
