#!/usr/bin/env bash
# The extraction of a 1080p, 60-second stream against the same FFmpeg copy
# written to /dev/null, which is the floor: what the extraction adds is the
# pipe and the scan. Runs both in pairs, in alternating order, and prints
# each pair, the median of each side, the median, minimum and maximum of
# the pair-by-pair wall ratios, the median CPU ratio (user + system of the
# process tree) and the ratio of the fastest runs, for H.264 and HEVC.
#
#   bench/extraction_vs_copy.sh [BUILD_DIR] [PAIRS]     (PAIRS: 15)
#
# BUILD_DIR gives extract_run (the extraction as the program runs it);
# run_timed comes from this checkout's build folder. BENCH_VIDEOS names a
# folder that keeps the made videos for later runs (made there when absent).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pairs=${2:-15}
cmake --build "$build" --target make_test_video extract_run >/dev/null
cmake --build "$root/build" --target run_timed >/dev/null
timed="$root/build/bench/run_timed"
ffmpeg=$(command -v ffmpeg)

if [[ -n ${BENCH_VIDEOS:-} ]]; then
  mkdir -p "$BENCH_VIDEOS"
  work=$(cd "$BENCH_VIDEOS" && pwd)
else
  work=$(mktemp -d /tmp/brisquel-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }

for codec in h264 hevc; do
  video="$work/pattern_1080p_60s_$codec.mp4"
  [[ -s $video ]] || "$build/tools/make_test_video" --codec "$codec" \
    --size 1920x1080 --duration 60 --audio sine --record last "$video" >/dev/null
  stream_mib=$("$ffmpeg" -v error -i "$video" -c:v copy \
    -bsf:v "${codec}_mp4toannexb" -f "$codec" - | wc -c |
    awk '{printf "%.1f", $1 / 1048576}')
  extract=("$build/bench/extract_run" "$ffmpeg" "$video" "$codec")
  copy=("$ffmpeg" -i "$video" -c:v copy -bsf:v "${codec}_mp4toannexb"
    -f "$codec" -)
  extract_s=() copy_s=() ratios=() cpu_ratios=()
  for ((i = 1; i <= pairs; i++)); do
    if ((i % 2)); then
      read -r e ecpu < <("$timed" "${extract[@]}")
      read -r c ccpu < <("$timed" "${copy[@]}")
    else
      read -r c ccpu < <("$timed" "${copy[@]}")
      read -r e ecpu < <("$timed" "${extract[@]}")
    fi
    extract_s+=("$e") copy_s+=("$c") ratios+=("$(ratio "$e" "$c")")
    cpu_ratios+=("$(ratio "$ecpu" "$ccpu")")
    printf '  %s pair %d: extraction %.3f s, copy to /dev/null %.3f s, ratio %s\n' \
      "$codec" "$i" "$e" "$c" "${ratios[-1]}"
  done
  sorted=$(printf '%s\n' "${ratios[@]}" | sort -g)
  fastest_e=$(printf '%s\n' "${extract_s[@]}" | sort -g | head -n 1)
  fastest_c=$(printf '%s\n' "${copy_s[@]}" | sort -g | head -n 1)
  printf '%s 1080p 60 s (%s MiB stream), %d pairs: extraction median %.3f s, copy to /dev/null median %.3f s; wall ratio median %s (min %s, max %s); CPU ratio median %s; fastest runs %.3f s against %.3f s, ratio %s\n' \
    "$codec" "$stream_mib" "$pairs" \
    "$(printf '%s\n' "${extract_s[@]}" | median)" \
    "$(printf '%s\n' "${copy_s[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)" \
    "$(head -n 1 <<<"$sorted")" "$(tail -n 1 <<<"$sorted")" \
    "$(printf '%s\n' "${cpu_ratios[@]}" | median)" \
    "$fastest_e" "$fastest_c" "$(ratio "$fastest_e" "$fastest_c")"
done
