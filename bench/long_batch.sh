#!/usr/bin/env bash
# Long-batch memory benchmark: brisquel over 200 short videos in nested
# folders, run twice (the second run skips every video). Prints, for each
# run, the peak resident set (VmHWM) of the brisquel process alone (its
# FFmpeg children excluded), read from /proc while it runs, and for the
# first run also the peak reached by the time the 20th video was announced,
# so a growth over the batch shows as a difference between the two.
#
#   bench/long_batch.sh [BUILD_DIR] [VIDEOS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
videos=${2:-200}
brisquel="$build/driver/brisquel"
maker="$build/tools/make_test_video"
work=$(mktemp -d /tmp/brisquel-long.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$maker" --duration 0.2 "$work/one.mp4" >/dev/null
for ((i = 0; i < videos; i++)); do
  folder="$work/recordings/cam$((i / 20))/day $((i / 5 % 4))"
  mkdir -p "$folder"
  cp "$work/one.mp4" "$folder/clip$((i % 5)).mp4"
done

# Runs brisquel in the work folder; prints "PEAK EARLY" in KiB, where EARLY
# is the peak seen once the log announced video 20 (0 if it never did).
measure() {
  (cd "$work" && exec "$brisquel" recordings </dev/null >/dev/null 2>&1) &
  local pid=$! peak=0 early=0 hwm
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n "$hwm" && "$hwm" -gt "$peak" ]] && peak=$hwm
    if ((early == 0)) && grep -q "\] \[20/$videos\] Processing" \
      "$work/overlay_log.txt" 2>/dev/null; then
      early=$peak
    fi
    sleep 0.02
  done
  wait "$pid"
  echo "$peak $early"
}

start=$(date +%s.%N)
read -r peak1 early1 < <(measure)
end=$(date +%s.%N)
read -r peak2 _ < <(measure)
end2=$(date +%s.%N)

grep -F "Success:" "$work/overlay_log.txt" | sed 's/^\[[^]]*\] //'
printf 'first run (%d videos captioned, %.1f s): peak %d KiB (%d KiB by video 20)\n' \
  "$videos" "$(awk -v a="$end" -v b="$start" 'BEGIN {print a - b}')" "$peak1" "$early1"
printf 'second run (all skipped, %.1f s): peak %d KiB\n' \
  "$(awk -v a="$end2" -v b="$end" 'BEGIN {print a - b}')" "$peak2"
