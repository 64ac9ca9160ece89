#!/usr/bin/env bash
# Chooses the encode's thread counts: the program's own encode of a 1080p
# 30-fps recording with grain, H.264 and HEVC, timed with x264 given each
# thread count and the HEVC decoder given each of its own, on each number of
# cores (taskset), with the build's FFmpeg and the program's own filter.
#
#   bench/thread_counts.sh [SECONDS] [ROUNDS]      (60, 3)
#
# Environment:
#   BENCH_VIDEOS   a folder that keeps the made videos for later runs
#   BUILD_DIR      the build whose program, FFmpeg, run_timed and
#                  make_test_video are used (build)
#   CORE_COUNTS    the numbers of cores to measure on ("2 4 8 15", each
#                  capped at the machine's)
#   X264_THREADS   x264's counts to try ("auto 4 6 8 10 12"; auto is
#                  x264's own choice, 1.5 x cores)
#   DECODER_THREADS the HEVC decoder's counts to try ("auto 2 4 8")
#   CODECS         the recordings' codecs ("h264 hevc")
#   GRAIN          the test-video tool's grain (5: about 6 Mbit/s, as
#                  recorders write)
# Prints one line per setting: median wall time, its spread, CPU time and
# peak memory of the encode.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
rounds=${2:-3}
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
cmake --build "$build" --target run_timed make_test_video brisquel >/dev/null
timed="$build/bench/run_timed"
maker="$build/tools/make_test_video"
program="$build/driver/brisquel"
ffmpeg="$build/driver/ffmpeg"
[[ -x $ffmpeg ]] || ffmpeg=$(command -v ffmpeg)
cores_wanted=${CORE_COUNTS:-2 4 8 15}
x264_counts=${X264_THREADS:-auto 4 6 8 10 12}
decoder_counts=${DECODER_THREADS:-auto 2 4 8}
codecs=${CODECS:-h264 hevc}
grain=${GRAIN:-5}

work=$(mktemp -d /tmp/brisquel-thread-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
videos=${BENCH_VIDEOS:-$work/videos}
mkdir -p "$videos"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
range() { sort -g | awk '{a[NR]=$1} END {printf "%.2f-%.2f", a[1], a[NR]}'; }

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

printf 'cores: %s, load before: %s, FFmpeg: %s\n' "$(nproc)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$ffmpeg"
for codec in $codecs; do
  video="$videos/grain${grain}_1080p30_${seconds}s_$codec.mp4"
  [[ -s $video ]] || "$maker" --codec "$codec" --size 1920x1080 --rate 30 \
    --grain "$grain" --duration "$seconds" "$video" >/dev/null
  vf=$(program_filter "$video")
  [[ -n $vf ]] || { echo "the program logged no filter" >&2; exit 1; }
  decoders=auto
  [[ $codec == hevc ]] && decoders=$decoder_counts
  for cores in $cores_wanted; do
    ((cores > $(nproc))) && cores=$(nproc)
    for dec in $decoders; do
      for enc in $x264_counts; do
        input_threads=() output_threads=()
        [[ $dec != auto ]] && input_threads=(-threads "$dec")
        [[ $enc != auto ]] && output_threads=(-threads:v "$enc")
        walls=() cpus=() peaks=()
        for ((i = 0; i < rounds; i++)); do
          rm -f "$work/out.mp4"
          sync
          read -r w c m < <(taskset -c "0-$((cores - 1))" "$timed" --memory \
            "$ffmpeg" -nostdin "${input_threads[@]}" -i "$video" -vf "$vf" \
            -fps_mode passthrough -enc_time_base:v -1 -c:v libx264 \
            -preset ultrafast -crf 23 "${output_threads[@]}" -pix_fmt yuv420p \
            -c:a copy -strict -2 -y -f mp4 "$work/out.mp4")
          walls+=("$w") cpus+=("$c") peaks+=("$m")
        done
        printf '%s %2d cores  decoder %-4s x264 %-4s  wall %6.2f s (%s)  CPU %6.1f s  peak %4.0f MB\n' \
          "$codec" "$cores" "$dec" "$enc" \
          "$(printf '%s\n' "${walls[@]}" | median)" \
          "$(printf '%s\n' "${walls[@]}" | range)" \
          "$(printf '%s\n' "${cpus[@]}" | median)" \
          "$(printf '%s\n' "${peaks[@]}" | median)"
      done
    done
  done
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
