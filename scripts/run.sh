#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. Arguments are
# passed to brisquel (one comma-separated list of videos and folders).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target brisquel
"$build/driver/brisquel" "$@"
