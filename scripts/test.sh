#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# The native build runs on the program's own FFmpeg, as users do; the
# sanitizer and libc++ builds below run on Debian's ffmpeg.
ffmpeg_dir=$("$root/scripts/linux-ffmpeg.sh")

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRISQUEL_FFMPEG="$ffmpeg_dir/ffmpeg"
cmake --build "$build" -j "$(nproc)"
# The Windows package's tests (configured by the last step, which needs Wine
# and an X server) are left to that step.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE windows_package

# The Debian package, unpacked and run as an unprivileged user.
"$root/scripts/check-deb.sh"

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (CMakePresets.json; the test preset sets the sanitizer options).
cd "$root"
cmake --preset asan-ubsan
cmake --build --preset asan-ubsan -j "$(nproc)"
ctest --preset asan-ubsan -j "$(nproc)"

# The tree compiled with clang and libc++, as on a Mac, and its suite.
"$root/scripts/test-libcxx.sh"

# The fuzz targets (clang, libFuzzer), 10 seconds each.
"$root/scripts/fuzz.sh" 10

# The same suite cross-built for Windows and run under Wine.
"$root/scripts/test-windows.sh"

# The Windows package (its dependencies built once from Debian's source
# packages and cached outside the clone), run end to end under Wine.
"$root/scripts/package-windows.sh"
"$root/scripts/test-windows-package.sh"
