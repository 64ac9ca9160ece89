#!/usr/bin/env bash
# Times the per-file job on a 1080p video of 60 seconds against the bare
# encode it contains. Usage: bench/process_vs_encode.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target process_timing make_test_video >/dev/null

ffmpeg=$(command -v ffmpeg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
video="$work/Lobby.mp4"
"$build/tools/make_test_video" --size 1920x1080 --duration 60 --rate 25 \
  --audio sine --record first "$video"
"$build/bench/process_timing" "$ffmpeg" "$video" "${1:-3}"
