#!/usr/bin/env bash
# Builds the Windows installer and the package managers' manifests from a
# staged package folder (scripts/package-windows.sh calls it with the
# folder it zips):
#
#   windows-installer.sh STAGED_FOLDER ICON VERSION ZIP OUT_DIR
#
# writes OUT_DIR/Brisquel-VERSION-x64-setup.exe and, filled in with the
# version and the SHA-256 of the installer and of ZIP, the winget manifests
# in OUT_DIR/manifests/winget/ and the Scoop manifest
# OUT_DIR/manifests/scoop/brisquel.json. Their download addresses stay the
# placeholder <RELEASE_URL>, for a release to fill in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# != 5)); then
  echo "usage: $0 STAGED_FOLDER ICON VERSION ZIP OUT_DIR" >&2
  exit 2
fi
top=$(cd "$1" && pwd)
icon=$2
version=$3
zip_file=$4
out=$5
templates="$root/packaging/windows"
work="$out/installer-work"
rm -rf "$work"
mkdir -p "$work" "$out"

# The licence page: what is under which licence, then the GPL in full. The
# page's text box wants CR LF.
{
  cat "$templates/licence-page.txt"
  echo
  cat "$top/licenses/GPL-2.txt"
} | sed 's/$/\r/' >"$work/licence.txt"

# The picture beside the welcome and the finish page: the icon on the
# program's blue.
convert -size 164x314 gradient:'#1d3f5e-#0d2136' \
  \( "$root/brisquel.png" -resize 112x112 \) -gravity north -geometry +0+48 \
  -composite -type TrueColor "BMP3:$work/welcome.bmp"

# The uninstaller removes exactly what was staged: each file, then each
# folder (the deepest first) if it is empty by then.
(
  cd "$top"
  if find . -name '*[$"`]*' | grep -q .; then
    echo "A staged name holds a character NSIS would read as its own" >&2
    exit 1
  fi
  find . -type f | LC_ALL=C sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | LC_ALL=C sort -r |
    sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
) >"$work/remove-list.nsh"

staged_bytes=$(find "$top" -type f -printf '%s\n' | awk '{ n += $1 } END { print n }')
setup="$out/Brisquel-$version-x64-setup.exe"
rm -f "$setup"
makensis -V2 -NOCD \
  "-DVERSION=$version" "-DSTAGE_DIR=$top" "-DSTAGED_BYTES=$staged_bytes" \
  "-DICON=$icon" \
  "-DWELCOME_BITMAP=$work/welcome.bmp" \
  "-DLICENCE_FILE=$work/licence.txt" "-DREMOVE_LIST=$work/remove-list.nsh" \
  "-DOUT_FILE=$setup" "$templates/brisquel.nsi"

installer_sha256=$(sha256sum "$setup" | cut -d ' ' -f 1)
zip_sha256=$(sha256sum "$zip_file" | cut -d ' ' -f 1)
manifests="$out/manifests"
rm -rf "$manifests"
mkdir -p "$manifests/winget" "$manifests/scoop"
fill() {
  sed -e "s/@VERSION@/$version/g" -e "s/@INSTALLER_SHA256@/${installer_sha256^^}/g" \
    -e "s/@ZIP_SHA256@/$zip_sha256/g" "$1" >"$2"
}
for t in "$templates"/winget/*.yaml.in; do
  fill "$t" "$manifests/winget/$(basename "$t" .in)"
done
fill "$templates/scoop/brisquel.json.in" "$manifests/scoop/brisquel.json"
echo "Wrote $setup: $(du -k "$setup" | cut -f 1) KiB"
