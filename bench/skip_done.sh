#!/usr/bin/env bash
# Skipping benchmark: brisquel over one folder of videos that all have their
# copy already, as a second run over an NVR export finds it. Prints, for each
# count, the wall and CPU time (user + system, from build/bench/run_timed) of
# the whole run (start-up, the scan, the skips and the summary), the wall
# time per 1,000 videos, and the number of newfstatat and getdents64 calls
# the program made, counted by strace in a run of their own (its FFmpeg is
# never started here).
#
#   bench/skip_done.sh [BUILD_DIR|PROGRAM] [COUNT...]
#
# A PROGRAM (a brisquel binary kept from another build) is run in place of
# BUILD_DIR's, with this tree's build for the test video and run_timed.
# COUNT_CALLS=0 leaves out the strace run, which takes long when the calls
# number in the millions.
# COUNTs default to 1000 2000 5000 10000. The videos are hard links of one
# short test video and the copies hard links of another, so the folders
# cost next to nothing to make.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-$root/build}
shift || true
counts=("$@")
((${#counts[@]})) || counts=(1000 2000 5000 10000)
if [[ -d $target ]]; then
  build=$(cd "$target" && pwd)
  brisquel="$build/driver/brisquel"
else
  build="$root/build"
  brisquel=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
fi
maker="$build/tools/make_test_video"
timed="$build/bench/run_timed"
work=$(mktemp -d /tmp/brisquel-skip.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$maker" --duration 0.2 "$work/one.mp4" >/dev/null
cp "$work/one.mp4" "$work/copy.mp4"

printf '%8s %8s %8s %12s %12s %12s\n' videos wall_s cpu_s wall_per_1k \
  newfstatat getdents64
for n in "${counts[@]}"; do
  rm -rf "$work/rec"
  mkdir -p "$work/rec/with_overlay"
  for ((i = 0; i < n; i++)); do
    name=$(printf 'NVR_ch1_%06d' "$i")
    ln "$work/one.mp4" "$work/rec/$name.mp4"
    ln "$work/copy.mp4" "$work/rec/with_overlay/${name}_overlay.mp4"
  done
  rm -f "$work/overlay_log.txt"
  read -r wall cpu < <(cd "$work" && "$timed" "$brisquel" rec)
  if ! grep -qF "[ SKIP ] Skipped: $n " "$work/overlay_log.txt"; then
    echo "the run did not skip all $n videos:" >&2
    tail -n 3 "$work/overlay_log.txt" >&2
    exit 1
  fi
  stats=- dents=-
  if [[ ${COUNT_CALLS:-1} != 0 ]]; then
    rm -f "$work/overlay_log.txt"
    (cd "$work" && exec strace -f -c -o "$work/strace.txt" "$brisquel" rec \
      </dev/null >/dev/null 2>&1)
    stats=$(awk '$NF == "newfstatat" {print $4}' "$work/strace.txt")
    dents=$(awk '$NF == "getdents64" {print $4}' "$work/strace.txt")
  fi
  printf '%8d %8.2f %8.2f %12.3f %12s %12s\n' "$n" "$wall" "$cpu" \
    "$(awk -v w="$wall" -v n="$n" 'BEGIN {print w / n * 1000}')" \
    "${stats:-0}" "${dents:-0}"
done
