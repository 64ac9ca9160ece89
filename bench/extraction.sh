#!/usr/bin/env bash
# Whole extraction runs over a short and a long video: bytes scanned per
# stream byte (the read loop fills each 1 MiB before it scans) and the
# extracting process's peak memory, which must not grow with the video.
#
#   bench/extraction.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target make_test_video extract_run >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg=$(command -v ffmpeg)

for seconds in 10 60; do
  video="$work/noise_${seconds}s.mp4"
  "$build/tools/make_test_video" --noise --duration "$seconds" \
    --record last "$video"
  printf '%3ss noise video: ' "$seconds"
  "$build/bench/extract_run" "$ffmpeg" "$video" h264
done
