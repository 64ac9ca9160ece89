#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: what it
# holds, what it depends on, lintian's errors, and the unpacked program run
# by an unprivileged user with a home of its own on a sample video, with
# the FFmpeg the package ships and no other on its search path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-package"
started=$SECONDS

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
{ "$root/scripts/package.sh" &&
  cmake --build "$build" -j "$(nproc)" --target make_test_video; } \
  >"$work/build.txt" 2>&1 || fail "the build failed: $(cat "$work/build.txt")"
deb=$(ls "$build"/brisquel_*.deb)

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/brisquel ./usr/lib/brisquel/ffmpeg \
  ./usr/share/doc/brisquel/README.md ./usr/share/doc/brisquel/copyright \
  ./usr/share/doc/brisquel/changelog.gz ./usr/share/man/man1/brisquel.1.gz \
  ./usr/share/doc/brisquel/ffmpeg/BUILD-INFO.txt; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
# Depends is what the program and its FFmpeg link, never Debian's ffmpeg.
depends=$(dpkg-deb -f "$deb" Depends)
! tr ',' '\n' <<<"$depends" | grep -qE '^ *ffmpeg( |$)' ||
  fail "Depends names ffmpeg: $depends"
for p in libc6 libx264-164 libfreetype6 libfontconfig1; do
  tr ',' '\n' <<<"$depends" | grep -qE "^ *$p( |$)" ||
    fail "Depends lacks $p: $depends"
done
doc() { dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/brisquel/$1"; }
ffmpeg_version=$(doc ffmpeg/BUILD-INFO.txt | awk 'NR == 1 { print $NF }')
copyright=$(doc copyright)
grep -qF 'GNU General Public License, version 2 or later' <<<"$copyright" &&
  grep -qF "source version $ffmpeg_version," <<<"$copyright" ||
  fail "the copyright file does not name FFmpeg's licence and source version $ffmpeg_version"
errors=$(lintian "$deb" 2>&1 | grep '^E:' || true)
[[ -z $errors ]] || fail "lintian reports errors:"$'\n'"$errors"

dpkg -x "$deb" "$work/root"
home="$work/home"
videos="$work/videos"
mkdir -p "$home" "$videos"
"$build/tools/make_test_video" --camera "Front Door" --audio sine \
  "$videos/Sample.mp4"

# Root runs it as nobody; anyone else already is an unprivileged user.
as_user=()
if [[ $(id -u) -eq 0 ]]; then
  chown -R nobody:nogroup "$home" "$videos"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
fallback=/tmp/overlay_debug.txt
fallback_before=$(stat -c '%s %Y' "$fallback" 2>/dev/null || echo none)

# A search path without Debian's ffmpeg: the program must run the one it
# ships.
search="$work/search"
mkdir -p "$search"
(cd "$videos" && "${as_user[@]}" env -i HOME="$home" PATH="$search" \
  LC_ALL=C.UTF-8 "$work/root/usr/bin/brisquel" "$videos" \
  </dev/null >"$work/console.txt" 2>&1) ||
  fail "the program exited with status $?: $(cat "$work/console.txt")"

[[ -s "$videos/with_overlay/Sample_overlay.mp4" ]] ||
  fail "no copy made: $(cat "$work/console.txt")"
log="$home/.local/state/brisquel/overlay_log.txt"
[[ -f $log ]] || fail "no log at $log: $(cat "$work/console.txt")"
grep -q 'Camera: Front Door, ' "$log" || fail "the log lacks the caption line"
grep -qF "Using ffmpeg: $work/root/usr/lib/brisquel/ffmpeg" "$log" ||
  fail "not the package's FFmpeg: $(grep 'Using ffmpeg' "$log")"
# Every line echoed to the console is in the log, none went elsewhere.
[[ $(grep -c '^\[' "$work/console.txt") -eq $(grep -c '^\[' "$log") ]] ||
  fail "the console and $log differ"
[[ $(stat -c '%s %Y' "$fallback" 2>/dev/null || echo none) == "$fallback_before" ]] ||
  fail "$fallback was written"
beside=$(ls -A "$work/root/usr/bin")
[[ $beside == brisquel ]] || fail "written beside the program: $beside"
echo "check-deb: $(basename "$deb") passed in $((SECONDS - started)) s"
