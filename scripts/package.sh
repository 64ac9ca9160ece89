#!/usr/bin/env bash
# Builds the installable program (a packaged build) and the Debian package,
# which ships the program's own FFmpeg (scripts/linux-ffmpeg.sh) in
# /usr/lib/brisquel/. The progress window is shown on Windows only, so the
# Linux package leaves it out and does not depend on Qt.
#
#   scripts/package.sh                 leaves build-package/brisquel_*.deb
#   cmake --install build-package --prefix /usr/local   installs it instead
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
ffmpeg_dir=$("$root/scripts/linux-ffmpeg.sh")
build="$root/build-package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRISQUEL_PACKAGED=ON \
  -DBRISQUEL_FFMPEG="$ffmpeg_dir/ffmpeg" \
  -DBRISQUEL_BUILD_TESTS=OFF -DBRISQUEL_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DBRISQUEL_WITH_WINDOW=OFF
cmake --build "$build" -j "$(nproc)" --target brisquel brisquel_package_docs
(cd "$build" && cpack)
ls "$build"/*.deb
