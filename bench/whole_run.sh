#!/usr/bin/env bash
# Whole-run benchmark: brisquel on a 1080p, 60-second H.264 video and an HEVC
# one, against the bare FFmpeg encode of the same file with the same filter;
# then the tool's own peak memory over a batch of 50 short videos.
#
#   bench/whole_run.sh [BUILD_DIR] [RUNS]
#
# Prints the medians, their ratio (the tool's overhead: probes, extraction
# and bookkeeping) and the peak resident set of the brisquel process alone
# (its FFmpeg children excluded).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
brisquel="$build/driver/brisquel"
maker="$build/tools/make_test_video"
work=$(mktemp -d /tmp/brisquel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN {print a - b}'; }
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Runs the command in the background and prints, when it ends, the highest
# VmHWM seen in /proc for that process alone, in KiB.
peak_rss_kib() {
  "$@" >/dev/null 2>&1 &
  local pid=$! peak=0 hwm
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n "$hwm" && "$hwm" -gt "$peak" ]] && peak=$hwm
    sleep 0.05
  done
  wait "$pid" || true
  echo "$peak"
}

for codec in h264 hevc; do
  dir="$work/$codec"
  mkdir -p "$dir"
  video="$dir/clip.mp4"
  "$maker" --codec "$codec" --size 1920x1080 --duration 60 --audio sine "$video" >/dev/null
  tool_times=() bare_times=()
  for ((i = 1; i <= runs; i++)); do
    rm -rf "$dir/with_overlay" "$dir/overlay_log.txt"
    start=$(now)
    (cd "$dir" && "$brisquel" "$video" </dev/null >/dev/null)
    tool_times+=("$(minus "$(now)" "$start")")

    vf=$(sed -n 's/^\[[^]]*\] Video filter: //p' "$dir/overlay_log.txt" | tail -n 1)
    ffmpeg_path=$(sed -n 's/^\[[^]]*\] Using ffmpeg: //p' "$dir/overlay_log.txt" | tail -n 1)
    start=$(now)
    "$ffmpeg_path" -i "$video" -vf "$vf" -c:v libx264 -preset ultrafast -crf 23 \
      -c:a copy -strict -2 -y "$dir/bare.mp4" </dev/null >/dev/null 2>&1
    bare_times+=("$(minus "$(now)" "$start")")
    printf '  %s run %d: brisquel %.2f s, bare encode %.2f s\n' \
      "$codec" "$i" "${tool_times[-1]}" "${bare_times[-1]}"
  done
  tool=$(printf '%s\n' "${tool_times[@]}" | median)
  bare=$(printf '%s\n' "${bare_times[@]}" | median)
  printf '%s 1080p 60 s: brisquel median %.2f s, bare encode median %.2f s, ratio %.3f (runs: %d)\n' \
    "$codec" "$tool" "$bare" "$(awk -v a="$tool" -v b="$bare" 'BEGIN {print a / b}')" "$runs"
done

batch="$work/batch"
mkdir -p "$batch"
"$maker" --duration 1 "$batch/seed.mp4" >/dev/null
for ((i = 1; i <= 50; i++)); do cp "$batch/seed.mp4" "$batch/clip$i.mp4"; done
rm "$batch/seed.mp4"
peak=$(cd "$batch" && peak_rss_kib "$brisquel" "$batch")
printf 'batch of 50 short videos: brisquel peak resident set %d KiB\n' "$peak"
rm -rf "$batch/with_overlay" && mkdir -p "$batch/more"
for ((i = 1; i <= 50; i++)); do cp "$batch/clip1.mp4" "$batch/more/extra$i.mp4"; done
peak=$(cd "$batch" && peak_rss_kib "$brisquel" "$batch")
printf 'batch of 100 short videos: brisquel peak resident set %d KiB\n' "$peak"
