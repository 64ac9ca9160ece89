#!/usr/bin/env bash
# Whole-run benchmark: brisquel against the bare FFmpeg encode of the same
# file with the same filter, on 1080p videos of two kinds: an easy one (the
# test pattern, 60 s, quick to encode) and a hard one (the pattern under
# grain, slow to encode), each in H.264 and HEVC; then the tool's own peak
# memory over batches of short videos.
#
#   bench/whole_run.sh [BUILD_DIR] [PAIRS]                      (PAIRS: 5)
#
# Built for a noisy machine: the tool and the bare encode run in pairs, in
# alternating order, with the disk synced before each run, so neither side
# always pays for the other's writes (each run writes an encoded copy of
# 20 to 110 MB). Each pair gives a wall ratio and a CPU ratio (user + system
# time of the whole process tree, from bench/run_timed); the median and the
# spread of those ratios are printed, not the ratio of two medians. Then
# bench/process_timing times each step alone (probe, extraction, encode).
#
# Environment:
#   COMPARE_BUILD  a second build folder whose brisquel joins every pair
#                  (the runs rotate through all three), for before/after
#                  figures under the same load
#   BENCH_VIDEOS   a folder that keeps the made videos for later runs
#   STEP_ROUNDS    process_timing rounds per video (3; 0 skips the steps)
#   HARD_S         the hard video's length in seconds (10)
#   MEMORY         0 skips the peak-memory part
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
pairs=${2:-5}
step_rounds=${STEP_ROUNDS:-3}
hard_s=${HARD_S:-10}
builds=("$build")
[[ -n ${COMPARE_BUILD:-} ]] && builds+=("$(cd "$COMPARE_BUILD" && pwd)")
for b in "${builds[@]}"; do
  cmake --build "$b" --target brisquel process_timing make_test_video >/dev/null
done
cmake --build "$root/build" --target run_timed >/dev/null
timed="$root/build/bench/run_timed"
maker="$build/tools/make_test_video"
ffmpeg=$(command -v ffmpeg)

work=$(mktemp -d /tmp/brisquel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
videos=${BENCH_VIDEOS:-$work/videos}
mkdir -p "$videos"

# Median, quartiles and extremes of the numbers on standard input.
spread() {
  sort -g | awk '
    function at(p,  i, f) { i = 1 + p * (NR - 1); f = int(i);
      return (f >= NR) ? a[NR] : a[f] + (i - f) * (a[f + 1] - a[f]) }
    { a[NR] = $1 }
    END { printf "median %.3f (quartiles %.3f-%.3f, min %.3f, max %.3f)",
          at(0.5), at(0.25), at(0.75), a[1], a[NR] }'
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN {printf "%.0f", b / 1e6}'; }

printf 'load before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
for codec in h264 hevc; do
  for kind in easy hard; do
    if [[ $kind == easy ]]; then
      name="pattern_1080p_60s_$codec.mp4"
      make=(--duration 60)
    else
      name="grain_1080p_${hard_s}s_$codec.mp4"
      make=(--duration "$hard_s" --grain 12)
    fi
    video="$videos/$name"
    [[ -s $video ]] || "$maker" --codec "$codec" --size 1920x1080 \
      --audio sine "${make[@]}" "$video" >/dev/null

    # Each tool runs in a folder of its own holding a link to the video,
    # so that its output and log never meet another's.
    dirs=()
    for ((t = 0; t < ${#builds[@]}; t++)); do
      dirs+=("$work/run$t")
      rm -rf "${dirs[t]}" && mkdir -p "${dirs[t]}"
      ln "$video" "${dirs[t]}/$name" 2>/dev/null || cp "$video" "${dirs[t]}/$name"
    done
    # One run to learn the filter and to bring the video into the cache.
    (cd "${dirs[0]}" && "${builds[0]}/driver/brisquel" "$name" </dev/null >/dev/null)
    vf=$(sed -n 's/^\[[^]]*\] Video filter: //p' "${dirs[0]}/overlay_log.txt" | tail -n 1)
    written=$(mb "${dirs[0]}/with_overlay/${name%.mp4}_overlay.mp4")
    bare=("$ffmpeg" -i "$video" -vf "$vf" -fps_mode passthrough
      -enc_time_base:v -1 -c:v libx264 -preset ultrafast
      -crf 23 -pix_fmt yuv420p -c:a copy -strict -2 -y -f mp4 "$work/bare.mp4")

    runners=$((${#builds[@]} + 1))
    declare -A wall=() cpu=()
    for ((i = 0; i < pairs; i++)); do
      for ((k = 0; k < runners; k++)); do
        # Rotating the order: every runner goes first, and last, as often.
        r=$(((i + k) % runners))
        rm -rf "$work/bare.mp4" "${dirs[@]/%//with_overlay}"
        sync
        if ((r == runners - 1)); then
          read -r w c < <("$timed" "${bare[@]}")
        else
          read -r w c < <(cd "${dirs[r]}" && "$timed" "${builds[r]}/driver/brisquel" "$name")
        fi
        wall[$i,$r]=$w cpu[$i,$r]=$c
      done
      line="  $codec $kind pair $((i + 1)): bare encode ${wall[$i,$((runners - 1))]} s"
      line+=", brisquel ${wall[$i,0]} s"
      ((${#builds[@]} > 1)) && line+=", compared brisquel ${wall[$i,1]} s"

      echo "$line"
    done
    echo "$codec $kind 1080p ($name, ${written} MB written per run), $pairs pairs:"
    for ((t = 0; t < ${#builds[@]}; t++)); do
      walls=() cpus=() wall_ratios=() cpu_ratios=()
      for ((i = 0; i < pairs; i++)); do
        b=$((runners - 1))
        walls+=("${wall[$i,$t]}")
        wall_ratios+=("$(ratio "${wall[$i,$t]}" "${wall[$i,$b]}")")
        cpu_ratios+=("$(ratio "${cpu[$i,$t]}" "${cpu[$i,$b]}")")
      done
      bare_walls=()
      for ((i = 0; i < pairs; i++)); do bare_walls+=("${wall[$i,$((runners - 1))]}"); done
      printf '  %s: wall %.2f s against %.2f s (medians)\n' "${builds[t]}" \
        "$(printf '%s\n' "${walls[@]}" | median)" \
        "$(printf '%s\n' "${bare_walls[@]}" | median)"
      printf '    wall ratio %s\n' "$(printf '%s\n' "${wall_ratios[@]}" | spread)"
      printf '    CPU ratio  %s\n' "$(printf '%s\n' "${cpu_ratios[@]}" | spread)"
    done
    unset wall cpu

    if ((step_rounds > 0)); then
      for b in "${builds[@]}"; do
        rm -rf "$work/steps" && mkdir -p "$work/steps"
        cp "$video" "$work/steps/$name"
        printf '  steps alone, %s: ' "$b"
        "$b/bench/process_timing" "$ffmpeg" "$work/steps/$name" "$step_rounds" |
          sed -n 's/^median of [0-9]*: //p'
      done
      rm -rf "$work/steps"
    fi
  done
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

[[ ${MEMORY:-1} == 0 ]] && exit 0
brisquel="$build/driver/brisquel"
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
