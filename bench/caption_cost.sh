#!/usr/bin/env bash
# What the caption costs FFmpeg's main thread, which decodes' output passes
# through the filters on: the instructions a frame takes to decode alone, to
# go through one drawtext that draws nothing (drawtext's copy of each frame
# the decoder still holds), and to go through the program's own caption, on
# recordings made by the test-video tool: 1080p 30-fps H.264 and HEVC with
# grain and a record, 160x120 without a record, 640x360 whose clock steps.
# Instructions are counted by valgrind's cachegrind with one decoder thread
# and one filter thread, so that other work on the machine leaves them
# unchanged; CPU time of the same runs at the program's decoder threads is
# printed beside them, with the load.
#
#   bench/caption_cost.sh [SECONDS] [ROUNDS]       (2, 3)
#
# Environment:
#   BUILD_DIR  the build whose program and make_test_video are used (build)
#   FFMPEG     an FFmpeg with the null and framemd5 muxers: the lean build
#              has neither (the system's ffmpeg)
#   VARIANT    a sed script that turns the program's filter into another to
#              try: its cost is printed too, and whether each of its frames
#              is identical (framemd5) to the caption's
#   BENCH_VIDEOS  a folder that keeps the made videos for later runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-2}
rounds=${2:-3}
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
cmake --build "$build" --target run_timed make_test_video brisquel >/dev/null
timed="$build/bench/run_timed"
maker="$build/tools/make_test_video"
program="$build/driver/brisquel"
ffmpeg=${FFMPEG:-$(command -v ffmpeg)}
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

work=$(mktemp -d /tmp/brisquel-caption-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
videos=${BENCH_VIDEOS:-$work/videos}
mkdir -p "$videos"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# The filter the program draws on this video, from its own log.
program_filter() {
  local dir="$work/learn"
  rm -rf "$dir" && mkdir -p "$dir"
  # A link of its own: the program puts its copy beside the real file, and
  # would skip a video it has already made a copy of.
  ln "$1" "$dir/" 2>/dev/null || cp "$1" "$dir/"
  (cd "$dir" && "$program" "$(basename "$1")" >/dev/null 2>&1 </dev/null) || true
  sed -n 's/^\[[^]]*\] Video filter: //p' "$dir/overlay_log.txt" | tail -n 1
}

# Instructions of decoding the video through the filter, on one thread.
instructions() {
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
    "$ffmpeg" -nostdin -v error -threads 1 -filter_threads 1 -i "$1" \
    -map 0:v -vf "$2" -f null - 2>&1 |
    sed -n 's/.*I *refs: *//p' | tr -d ,
}

# Median CPU seconds of decoding the video through the filter.
cpu_s() {
  local video=$1 vf=$2 cpus=()
  shift 2
  for ((i = 0; i < rounds; i++)); do
    read -r _ c < <("$timed" "$ffmpeg" -nostdin -v error "$@" -i "$video" \
      -map 0:v -vf "$vf" -f null -)
    cpus+=("$c")
  done
  printf '%s\n' "${cpus[@]}" | median
}

frames_md5() {
  local video=$1 vf=$2
  shift 2
  "$ffmpeg" -nostdin -v error "$@" -i "$video" -map 0:v -vf "$vf" \
    -f framemd5 - | grep -v '^#'
}

printf 'cores: %s, load before: %s, FFmpeg: %s\n' "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$ffmpeg"
fixtures=(
  "h264_1080p h264 1920x1080 30 --grain 30"
  "hevc_1080p hevc 1920x1080 30 --grain 30"
  "h264_160x120_no_record h264 160x120 25 --record none"
  "h264_640x360_clock_steps h264 640x360 25 --record-at 0:100000000 --record-at 10:100086390 --record-at 20:99990000"
)
for fixture in "${fixtures[@]}"; do
  read -r name codec size rate extra <<<"$fixture"
  video="$videos/$name-${seconds}s.mp4"
  # shellcheck disable=SC2086  # the options are words
  [[ -s $video ]] || "$maker" --codec "$codec" --size "$size" --rate "$rate" \
    --duration "$seconds" $extra "$video" >/dev/null
  vf=$(program_filter "$video")
  [[ -n $vf ]] || { echo "the program logged no filter for $name" >&2; exit 1; }
  decoder=()
  [[ $codec == hevc ]] && decoder=(-threads 4)
  frames=$(frames_md5 "$video" null "${decoder[@]}" | wc -l)
  font=$(sed -n "s/^drawtext=fontfile='\([^']*\)'.*/\1/p" <<<"$vf")
  copy_only="drawtext=${font:+fontfile='$font':}text=''"

  rows=("decode" "null" "+ frame copy" "$copy_only" "+ caption" "$vf")
  if [[ -n ${VARIANT:-} ]]; then
    variant=$(sed -e "$VARIANT" <<<"$vf")
    rows+=("+ variant" "$variant")
  fi
  base=
  printf '%s, %d frames:\n' "$name" "$frames"
  for ((r = 0; r < ${#rows[@]}; r += 2)); do
    label=${rows[r]} filter=${rows[r + 1]}
    n=$(instructions "$video" "$filter")
    [[ -n $base ]] || base=$n
    printf '  %-13s %8.3f M instructions a frame (%+8.3f M)  CPU %6.2f s\n' \
      "$label" "$(bc -l <<<"$n / $frames / 1000000")" \
      "$(bc -l <<<"($n - $base) / $frames / 1000000")" \
      "$(cpu_s "$video" "$filter" "${decoder[@]}")"
  done
  if [[ -n ${VARIANT:-} ]]; then
    if cmp -s <(frames_md5 "$video" "$vf" "${decoder[@]}") \
      <(frames_md5 "$video" "$variant" "${decoder[@]}"); then
      echo "  variant: every frame identical"
    else
      echo "  variant: frames differ"
    fi
  fi
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
