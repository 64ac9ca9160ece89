#!/usr/bin/env bash
# Makes the find_sei seeds from the project's test videos: tiny H.264 and
# HEVC clips made with make_test_video, their streams copied out by FFmpeg
# as the extraction copies them (raw Annex B), whole and cut short.
#
#   make_stream_seeds.sh MAKE_TEST_VIDEO FFMPEG OUTPUT_FOLDER
set -euo pipefail
maker=$1
ffmpeg=$2
out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

seed() {  # name codec format [make_test_video options...]
  local name=$1 codec=$2 format=$3
  shift 3
  "$maker" --ffmpeg "$ffmpeg" --codec "$codec" --size 64x64 --duration 0.2 \
    "$@" "$work/$name.mp4" >/dev/null 2>&1
  "$ffmpeg" -v fatal -i "$work/$name.mp4" -c:v copy \
    -bsf:v "${format}_mp4toannexb" -f "$format" -y "$out/$name.$format"
  head -c 700 "$out/$name.$format" >"$out/$name-cut.$format"
}

seed h264-first h264 h264
seed h264-all h264 h264 --record all --camera "Gate 2" --gmt-offset 3
seed h264-none h264 h264 --record none
seed h264-long h264 h264 --record-length 300 --camera "Ünïcode ✓"
seed hevc-first hevc hevc --camera "Back door" --timestamp 4294967295 \
  --gmt-offset 127
seed hevc-last hevc hevc --record last
