#!/usr/bin/env bash
# Prints, one a line, the configure options that Brisquel's own FFmpeg
# builds share (Linux and Windows): GPL (for libx264), only the ffmpeg
# program, nothing detected on its own, and the components of
# scripts/ffmpeg-components.txt. Each build adds its platform's options.
set -euo pipefail
list="$(dirname "$0")/ffmpeg-components.txt"

printf '%s\n' --enable-gpl --disable-everything --disable-autodetect \
  --disable-doc --disable-ffplay --disable-ffprobe --disable-network \
  --disable-debug
awk '
/^[ \t]*(#|$)/ { next }
$1 == "library" { print "--enable-" $2; next }
{
  if ($1 in names) names[$1] = names[$1] "," $2
  else { order[++kinds] = $1; names[$1] = $2 }
}
END { for (i = 1; i <= kinds; i++) print "--enable-" order[i] "=" names[order[i]] }
' "$list"
