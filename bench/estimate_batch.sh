#!/usr/bin/env bash
# The estimate of the time left, against the time the batch then took: one
# run of brisquel over five videos of 1, 10, 1, 30 and 1 minutes. The
# progress file is read every 50 ms while the first video runs; at the
# first page past a tenth, a half and nine tenths of that video, the
# estimate shown there is compared with the time from then to the end of
# the run. The videos are 30-fps recordings with grain (about 6 Mbit/s at
# 1080p, as recorders write), at 1080p unless told otherwise: at that size
# a tenth of the first video spans a few of FFmpeg's reports, which come
# twice a second.
#
#   bench/estimate_batch.sh [BUILD_DIR] [SIZE]     (SIZE 1920x1080 by default)
#
# Environment:
#   BENCH_VIDEOS   a folder that keeps the made videos for later runs
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
size=${2:-1920x1080}
brisquel="$build/driver/brisquel"
maker="$build/tools/make_test_video"
page_file=/tmp/brisquel_progress.txt
work=$(mktemp -d /tmp/brisquel-estimate.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Names no other run uses: other runs on this machine share the page file.
tag="estimate-$$"
videos=${BENCH_VIDEOS:-$work/videos}
mkdir -p "$work/rec" "$videos"
for minutes in 1 10 30; do
  made="$videos/estimate-$size-$minutes.mp4"
  [[ -s $made ]] || "$maker" --duration $((minutes * 60)) --size "$size" \
    --rate 30 --grain 5 "$made" >/dev/null
done
minutes_of=(1 10 1 30 1)
selection=""
for i in 0 1 2 3 4; do
  made="$videos/estimate-$size-${minutes_of[i]}.mp4"
  ln "$made" "$work/rec/$tag-$((i + 1)).mp4" 2>/dev/null ||
    cp "$made" "$work/rec/$tag-$((i + 1)).mp4"
  # Named one by one, in this order: a folder's videos come in the file
  # system's listing order.
  selection+="${selection:+,}rec/$tag-$((i + 1)).mp4"
done
first="$tag-1.mp4"

now() { date +%s.%N; }
(cd "$work" && exec "$brisquel" "$selection" </dev/null >/dev/null 2>&1) &
pid=$!
start=$(now)
: >"$work/samples"
while kill -0 "$pid" 2>/dev/null; do
  page=$(tr -d '\0' <"$page_file" 2>/dev/null || true)
  if [[ $page == *"Current: $first"$'\n'* ]]; then
    position=$(sed -n 's/^  Position: \([0-9]*\):\([0-9]*\) of .*/\1 \2/p' \
      <<<"$page")
    eta=$(sed -n \
      's/^  \[ETA\] Estimated time remaining: \([0-9]*\)m \([0-9]*\)s$/\1 \2/p' \
      <<<"$page")
    if [[ -n $position && -n $eta ]]; then
      read -r pm ps <<<"$position"
      read -r em es <<<"$eta"
      echo "$(now) $((10#$pm * 60 + 10#$ps)) $((10#$em * 60 + 10#$es))" \
        >>"$work/samples"
    fi
  fi
  sleep 0.05
done
wait "$pid"
end=$(now)

grep -F -e "Created:" -e "Success:" "$work/overlay_log.txt"
awk -v start="$start" -v end="$end" -v size="$size" '
  function report(what, t, position, estimate) {
    rest = end - t
    printf "%s (position %ds, %.1f s into the run): estimate %d s, " \
           "the rest took %.1f s: error %+.1f%%\n",
           what, position, t - start, estimate, rest,
           (estimate - rest) / rest * 100
  }
  BEGIN { split("0.1 0.5 0.9", shares, " "); next_share = 1 }
  next_share <= 3 && $2 >= shares[next_share] * 60 {
    report(sprintf("at %d%% of the first video", shares[next_share] * 100),
           $1, $2, $3)
    next_share++
  }
  { last_t = $1; last_position = $2; last_estimate = $3 }
  END {
    # FFmpeg reports twice a second: a fast encode may leave no page past
    # the last share.
    if (next_share <= 3 && NR > 0)
      report(sprintf("the first video ended first; its last page, at %d%%",
                     last_position / 60 * 100),
             last_t, last_position, last_estimate)
    printf "five videos of 1, 10, 1, 30 and 1 minutes at %s: %.1f s\n",
           size, end - start
  }' "$work/samples"
