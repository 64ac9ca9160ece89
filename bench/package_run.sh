#!/usr/bin/env bash
# The packaged program against the bare encode a user would type, with
# Debian's ffmpeg, on 1080p clips of the test pattern with sound: 10 s and
# 60 s, H.264 and HEVC.
#
#   bench/package_run.sh [DEB] [PAIRS]        (DEB: build-package/*.deb,
#                                              PAIRS: 5)
#
# The package is unpacked with dpkg -x and its program run from there, as
# installed: on the FFmpeg it ships. Beside it runs the same program with
# that FFmpeg taken away, so that it falls back to Debian's ffmpeg on the
# search path (the program as it was before it shipped one), and the bare
# encode with Debian's ffmpeg and the program's own filter. The three run
# in rounds, in rotating order, with the disk synced before each run; each
# round gives each program a wall ratio and a CPU ratio (user + system time
# of the whole process tree, from bench/run_timed) against that round's
# bare encode. The median and spread of those ratios are printed, then the
# start-up of each FFmpeg alone (ffmpeg -version) and the libraries each
# links.
#
# Environment:
#   BENCH_VIDEOS   a folder that keeps the made videos for later runs
#   BUILD_DIR      the build whose run_timed and make_test_video are used
#                  (build)
# Under taskset -c 0,1 it measures on 2 cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=${1:-$(ls "$root"/build-package/brisquel_*.deb | head -n 1)}
pairs=${2:-5}
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
cmake --build "$build" --target run_timed make_test_video >/dev/null
timed="$build/bench/run_timed"
maker="$build/tools/make_test_video"
debian_ffmpeg=/usr/bin/ffmpeg

work=$(mktemp -d /tmp/brisquel-package-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
videos=${BENCH_VIDEOS:-$work/videos}
mkdir -p "$videos"

# The package as installed, and a copy without its own FFmpeg.
dpkg -x "$deb" "$work/lean"
dpkg -x "$deb" "$work/debian"
rm "$work/debian/usr/lib/brisquel/ffmpeg"
programs=("$work/lean/usr/bin/brisquel" "$work/debian/usr/bin/brisquel")
labels=("packaged, own FFmpeg" "packaged, Debian's ffmpeg")
own_ffmpeg="$work/lean/usr/lib/brisquel/ffmpeg"
search=$(dirname "$debian_ffmpeg"):/bin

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

printf 'package: %s\n' "$deb"
printf 'cores: %s, load before: %s\n' "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
for codec in h264 hevc; do
  for seconds in 10 60; do
    name="pattern_1080p_${seconds}s_$codec.mp4"
    video="$videos/$name"
    [[ -s $video ]] || "$maker" --codec "$codec" --size 1920x1080 \
      --duration "$seconds" --audio sine "$video" >/dev/null

    dirs=()
    for ((t = 0; t < ${#programs[@]}; t++)); do
      dirs+=("$work/run$t")
      rm -rf "${dirs[t]}" && mkdir -p "${dirs[t]}/home"
      ln "$video" "${dirs[t]}/$name" 2>/dev/null || cp "$video" "${dirs[t]}/$name"
    done
    # Runs program T in its folder as an installed program is run: its own
    # home (the log goes to ~/.local/state), the search path with Debian's
    # ffmpeg.
    run_program() {
      (cd "${dirs[$1]}" && env -i HOME="${dirs[$1]}/home" PATH="$search" \
        LC_ALL=C.UTF-8 "$timed" "${programs[$1]}" "$name" </dev/null)
    }
    # One run to learn the filter and to bring the video into the cache.
    run_program 0 >/dev/null
    log="${dirs[0]}/home/.local/state/brisquel/overlay_log.txt"
    vf=$(sed -n 's/^\[[^]]*\] Video filter: //p' "$log" | tail -n 1)
    grep -qF "Using ffmpeg: $own_ffmpeg" "$log" ||
      { echo "the package did not run its own FFmpeg" >&2; exit 1; }
    bare=("$debian_ffmpeg" -i "$video" -vf "$vf" -fps_mode passthrough
      -enc_time_base:v -1 -c:v libx264 -preset ultrafast
      -crf 23 -pix_fmt yuv420p -c:a copy -strict -2 -y -f mp4 "$work/bare.mp4")

    runners=$((${#programs[@]} + 1))
    declare -A wall=() cpu=()
    for ((i = 0; i < pairs; i++)); do
      for ((k = 0; k < runners; k++)); do
        r=$(((i + k) % runners))
        rm -rf "$work/bare.mp4" "${dirs[@]/%//with_overlay}"
        sync
        if ((r == runners - 1)); then
          read -r w c < <("$timed" "${bare[@]}")
        else
          read -r w c < <(run_program "$r")
        fi
        wall[$i,$r]=$w cpu[$i,$r]=$c
      done
      echo "  $codec ${seconds}s round $((i + 1)): bare encode ${wall[$i,2]} s," \
        "own FFmpeg ${wall[$i,0]} s, Debian's ffmpeg ${wall[$i,1]} s"
    done
    bare_walls=()
    for ((i = 0; i < pairs; i++)); do bare_walls+=("${wall[$i,2]}"); done
    printf '%s %ss 1080p, %d rounds, bare encode %.2f s (median):\n' \
      "$codec" "$seconds" "$pairs" "$(printf '%s\n' "${bare_walls[@]}" | median)"
    for ((t = 0; t < ${#programs[@]}; t++)); do
      walls=() wall_ratios=() cpu_ratios=()
      for ((i = 0; i < pairs; i++)); do
        walls+=("${wall[$i,$t]}")
        wall_ratios+=("$(ratio "${wall[$i,$t]}" "${wall[$i,2]}")")
        cpu_ratios+=("$(ratio "${cpu[$i,$t]}" "${cpu[$i,2]}")")
      done
      printf '  %s: %.2f s\n' "${labels[t]}" "$(printf '%s\n' "${walls[@]}" | median)"
      printf '    wall ratio %s\n' "$(printf '%s\n' "${wall_ratios[@]}" | spread)"
      printf '    CPU ratio  %s\n' "$(printf '%s\n' "${cpu_ratios[@]}" | spread)"
    done
    unset wall cpu
  done
done

echo "ffmpeg -version, 20 runs each, wall time (median, min-max):"
for f in "$own_ffmpeg" "$debian_ffmpeg"; do
  times=()
  for ((i = 0; i < 20; i++)); do
    read -r w _ < <("$timed" "$f" -version)
    times+=("$w")
  done
  printf '  %s: %s s, links %d libraries\n' "$f" \
    "$(printf '%s\n' "${times[@]}" | spread)" \
    "$(ldd "$f" | grep -c '=>')"
done
printf 'load after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
