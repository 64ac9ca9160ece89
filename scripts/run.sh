#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it.
#
#   scripts/run.sh                 makes a sample recording with a camera
#                                  record in samples/ and captions it
#   scripts/run.sh "SELECTION"     runs brisquel on your own files and
#                                  folders (one comma-separated argument)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

# The program's own FFmpeg, built once and cached (scripts/linux-ffmpeg.sh).
ffmpeg_dir=$("$root/scripts/linux-ffmpeg.sh")

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRISQUEL_FFMPEG="$ffmpeg_dir/ffmpeg" >/dev/null
cmake --build "$build" -j "$(nproc)" --target brisquel make_test_video

if (($# > 0)); then
  exec "$build/driver/brisquel" "$@"
fi

samples="$root/samples"
sample="$samples/Front Door.mp4"
mkdir -p "$samples"
if [[ ! -f "$sample" ]]; then
  "$build/tools/make_test_video" --codec h264 --camera "Front Door" \
    --timestamp 1766256305 --gmt-offset -5 --size 640x360 --duration 5 \
    --audio sine "$sample"
fi
# A source run logs to overlay_log.txt in the working folder.
cd "$samples"
"$build/driver/brisquel" "$samples" </dev/null
echo
echo "Captioned copy: $samples/with_overlay/Front Door_overlay.mp4"
echo "Run log:        $samples/overlay_log.txt"
