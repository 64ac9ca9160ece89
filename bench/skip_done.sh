#!/usr/bin/env bash
# Skipping benchmark: brisquel over one folder of videos that all have their
# copy already, as a second run over an NVR export finds it. Prints, for each
# count, the wall time of the whole run (start-up, the scan, the skips and
# the summary) and, with strace installed, the number of newfstatat and
# getdents64 calls the program made (its FFmpeg is never started here).
#
#   bench/skip_done.sh [BUILD_DIR|PROGRAM] [COUNT...]
#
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
  maker="$build/tools/make_test_video"
else
  brisquel=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
  maker="$root/build/tools/make_test_video"
fi
work=$(mktemp -d /tmp/brisquel-skip.XXXXXX)
trap 'rm -rf "$work"' EXIT

"$maker" --duration 0.2 "$work/one.mp4" >/dev/null
cp "$work/one.mp4" "$work/copy.mp4"

printf '%8s %10s %12s %12s\n' videos wall_s newfstatat getdents64
for n in "${counts[@]}"; do
  rm -rf "$work/rec"
  mkdir -p "$work/rec/with_overlay"
  for ((i = 0; i < n; i++)); do
    name=$(printf 'NVR_ch1_%06d' "$i")
    ln "$work/one.mp4" "$work/rec/$name.mp4"
    ln "$work/copy.mp4" "$work/rec/with_overlay/${name}_overlay.mp4"
  done
  rm -f "$work/overlay_log.txt"
  start=$(date +%s.%N)
  (cd "$work" && exec "$brisquel" rec </dev/null >/dev/null 2>&1)
  end=$(date +%s.%N)
  if ! grep -qF "[ SKIP ] Skipped: $n " "$work/overlay_log.txt"; then
    echo "the run did not skip all $n videos:" >&2
    tail -n 3 "$work/overlay_log.txt" >&2
    exit 1
  fi
  stats=- dents=-
  if command -v strace >/dev/null; then
    rm -f "$work/overlay_log.txt"
    (cd "$work" && exec strace -f -c -o "$work/strace.txt" "$brisquel" rec \
      </dev/null >/dev/null 2>&1)
    stats=$(awk '$NF == "newfstatat" {print $4}' "$work/strace.txt")
    dents=$(awk '$NF == "getdents64" {print $4}' "$work/strace.txt")
  fi
  printf '%8d %10.2f %12s %12s\n' "$n" \
    "$(awk -v a="$end" -v b="$start" 'BEGIN {print a - b}')" \
    "${stats:-0}" "${dents:-0}"
done
