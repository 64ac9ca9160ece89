#!/usr/bin/env bash
# What the report beside each copy costs: the SHA-256 of a 1080p recording
# of 10 and of 60 seconds taken alone (bench/hash_file, wall and CPU), then
# two builds of the program over the same recording in alternating rounds,
# one that writes reports (AFTER) and one that does not (BEFORE, a build of
# an earlier commit), with their wall and CPU ratios, AFTER against BEFORE.
# Both use FFmpeg beside them, as a source build does.
#
#   bench/report_cost.sh BEFORE AFTER [ROUNDS]     (ROUNDS: 5)
#
# Environment:
#   BENCH_VIDEOS   a folder that keeps the made videos for later runs
#   BUILD_DIR      the build whose run_timed, hash_file and make_test_video
#                  are used (build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$(realpath "$1")
after=$(realpath "$2")
rounds=${3:-5}
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
cmake --build "$build" --target run_timed hash_file make_test_video >/dev/null
timed="$build/bench/run_timed"

work=$(mktemp -d /tmp/brisquel-report-cost.XXXXXX)
trap 'rm -rf "$work"' EXIT
videos=${BENCH_VIDEOS:-$work/videos}
mkdir -p "$videos"

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", a / b}'; }

printf 'cores: %s, load before: %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
for seconds in 10 60; do
  name="pattern_1080p_${seconds}s_h264.mp4"
  video="$videos/$name"
  [[ -s $video ]] || "$build/tools/make_test_video" --size 1920x1080 \
    --duration "$seconds" --audio sine "$video" >/dev/null
  cat "$video" >/dev/null
  echo "$seconds-s clip, hashed alone (from the page cache):"
  for _ in 1 2 3; do "$build/bench/hash_file" "$video" | sed 's/^/  /'; done

  walls=() cpus=() ratios_wall=() ratios_cpu=()
  for ((i = 0; i < rounds; i++)); do
    declare -A w=() c=()
    for k in 0 1; do
      r=$(((i + k) % 2))
      program=$([[ $r == 0 ]] && echo "$before" || echo "$after")
      dir="$work/run$r"
      rm -rf "$dir" && mkdir -p "$dir"
      ln "$video" "$dir/$name" 2>/dev/null || cp "$video" "$dir/$name"
      sync
      read -r w[$r] c[$r] < <(cd "$dir" && "$timed" "$program" "$name" </dev/null)
    done
    echo "  round $((i + 1)): before ${w[0]} s (CPU ${c[0]} s), after ${w[1]} s (CPU ${c[1]} s)"
    ratios_wall+=("$(ratio "${w[1]}" "${w[0]}")")
    ratios_cpu+=("$(ratio "${c[1]}" "${c[0]}")")
    unset w c
  done
  printf '  after against before: wall ratio %s, CPU ratio %s (medians of %d rounds)\n' \
    "$(printf '%s\n' "${ratios_wall[@]}" | median)" \
    "$(printf '%s\n' "${ratios_cpu[@]}" | median)" "$rounds"
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
