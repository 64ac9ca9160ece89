#!/usr/bin/env bash
# A batch of 8 recordings of 60 s at 1080p, 30 fps with grain (4 H.264,
# 4 HEVC; at the default grain about 6 Mbit/s, as recorders write): the
# program at each --jobs count against bare encodes of the same videos with
# the program's own arguments, one at a time and as many at once.
#
#   bench/batch_run.sh [ROUNDS] [SECONDS]              (1, 60)
#
# Environment:
#   BENCH_VIDEOS   a folder that keeps the made videos for later runs
#   BUILD_DIR      the build whose program, FFmpeg, run_timed and
#                  make_test_video are used (build)
#   JOBS           the --jobs counts to run ("1 2 3 4"); the bare encodes
#                  run at the same counts
#   GRAIN          the test-video tool's grain (5); 12 makes a stream of
#                  56 Mbit/s, whose encode keeps 11 cores busy on its own
#   BASELINE       another brisquel program to time beside it (an older
#                  build, say), run without --jobs
# Every run starts with the copies removed and the disk synced; the made
# copies are written under /tmp. Prints wall and CPU time (the whole process
# tree) of each run and the ratios the targets are set on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-1}
seconds=${2:-60}
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
cmake --build "$build" --target run_timed make_test_video brisquel >/dev/null
timed="$build/bench/run_timed"
maker="$build/tools/make_test_video"
program="$build/driver/brisquel"
ffmpeg="$build/driver/ffmpeg"
[[ -x $ffmpeg ]] || ffmpeg=$(command -v ffmpeg)
jobs_counts=${JOBS:-1 2 3 4}
grain=${GRAIN:-5}

work=$(mktemp -d /tmp/brisquel-batch-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
videos=${BENCH_VIDEOS:-$work/videos}
mkdir -p "$videos" "$work/batch" "$work/bare"
names=()
for codec in h264 hevc; do
  for i in 1 2 3 4; do
    name="cam${i}_${codec}_${seconds}s_grain${grain}.mp4"
    [[ -s $videos/$name ]] || "$maker" --codec "$codec" --size 1920x1080 \
      --rate 30 --grain "$grain" --duration "$seconds" --audio sine \
      --camera "Camera $i" --timestamp $((1700000000 + i * 3600)) \
      "$videos/$name" >/dev/null
    ln -sf "$videos/$name" "$work/batch/$name"
    names+=("$name")
  done
done

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# One run of the program over the batch folder; prints "WALL CPU".
run_program() {
  rm -rf "$work/batch/with_overlay" "$work/batch/overlay_log.txt"
  sync
  (cd "$work/batch" && "$timed" "$@" "$work/batch")
}

# The program's own encode of each video, from its log: the filter, whether
# its input is decoded on threads of its own, and the order the program
# takes the videos in, which the bare encodes keep, so that both fill their
# slots alike.
run_program "$program" >/dev/null
declare -A vf=() dec=()
order=()
current=
while IFS= read -r line; do
  case $line in
  *"] FFmpeg command: "*)
    current=
    for name in "${names[@]}"; do
      [[ $line == *"/$name "* ]] && current=$name
    done
    [[ -n $current ]] && order+=("$current") &&
      dec[$current]=$(sed -n 's/.*FFmpeg command: [^ ]* -threads \([0-9]*\) -i .*/\1/p' <<<"$line")
    ;;
  *"] Video filter: "*)
    [[ -n $current ]] && vf[$current]=${line#*"] Video filter: "}
    ;;
  esac
done <"$work/batch/overlay_log.txt"
for name in "${names[@]}"; do
  [[ -n ${vf[$name]:-} ]] || { echo "no encode of $name in the log" >&2; exit 1; }
done
[[ ${#order[@]} -eq ${#names[@]} ]] || { echo "the log has ${#order[@]} encodes, not ${#names[@]}" >&2; exit 1; }

# Each video's bare encode, as the program runs it, in a script of its own.
x264_threads=$(grep -F "FFmpeg command: " "$work/batch/overlay_log.txt" |
  head -n 1 | sed -n 's/.* -threads:v \([0-9]*\) .*/\1/p')
for ((k = 0; k < ${#order[@]}; k++)); do
  name=${order[k]}
  cmd=("$ffmpeg" -nostdin -v error)
  [[ -n ${dec[$name]} ]] && cmd+=(-threads "${dec[$name]}")
  cmd+=(-i "$videos/$name" -vf "${vf[$name]}" -fps_mode passthrough
    -enc_time_base:v -1 -c:v libx264)
  [[ -n $x264_threads ]] && cmd+=(-threads:v "$x264_threads")
  cmd+=(-preset ultrafast -crf 23 -pix_fmt yuv420p -c:a copy -strict -2 -y
    -f mp4 "$work/bare/${name%.mp4}_overlay.mp4")
  printf '%q ' "${cmd[@]}" >"$work/encode-$k.sh"
done

# All eight bare encodes, N at a time; prints "WALL CPU".
run_bare() {
  rm -rf "$work/bare"/*
  sync
  "$timed" bash -c 'printf "%s\n" "$1"/encode-*.sh | xargs -P "$2" -n 1 bash' \
    _ "$work" "$1"
}

printf 'cores: %s, load before: %s, x264 threads: %s, FFmpeg: %s\n' \
  "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" "${x264_threads:-auto}" "$ffmpeg"
declare -A wall=() cpu=()
for ((r = 0; r < rounds; r++)); do
  if [[ -n ${BASELINE:-} ]]; then
    read -r w c < <(run_program "$BASELINE")
    wall[base,$r]=$w cpu[base,$r]=$c
  fi
  for n in $jobs_counts; do
    read -r w c < <(run_program "$program" --jobs "$n")
    wall[jobs$n,$r]=$w cpu[jobs$n,$r]=$c
    read -r w c < <(run_bare "$n")
    wall[bare$n,$r]=$w cpu[bare$n,$r]=$c
  done
done

med() {
  local key=$1 kind=$2 values=()
  for ((r = 0; r < rounds; r++)); do
    if [[ $kind == wall ]]; then values+=("${wall[$key,$r]}"); else values+=("${cpu[$key,$r]}"); fi
  done
  printf '%s\n' "${values[@]}" | median
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "8 videos of ${seconds} s, $rounds round(s), medians:"
[[ -n ${BASELINE:-} ]] &&
  printf '  baseline program:     wall %7.2f s  CPU %7.1f s\n' "$(med base wall)" "$(med base cpu)"
for n in $jobs_counts; do
  pw=$(med "jobs$n" wall) bw=$(med "bare$n" wall)
  printf '  --jobs %d: wall %7.2f s  CPU %7.1f s | bare %d at once: wall %7.2f s  CPU %7.1f s | program/bare %s' \
    "$n" "$pw" "$(med "jobs$n" cpu)" "$n" "$bw" "$(med "bare$n" cpu)" "$(ratio "$pw" "$bw")"
  [[ -n ${BASELINE:-} ]] && printf ' | of baseline %s' "$(ratio "$pw" "$(med base wall)")"
  printf '\n'
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
