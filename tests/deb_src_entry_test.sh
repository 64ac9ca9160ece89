#!/usr/bin/env bash
# scripts/deb-src-entry.sh over sample APT source files of both formats.
set -euo pipefail
script="$(cd "$(dirname "$0")/.." && pwd)/scripts/deb-src-entry.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME WANTED_OUTPUT FILE...: the entry printed for the files, or,
# for an empty WANTED_OUTPUT, exit status 1 and nothing printed.
expect() {
  local name=$1 want=$2
  shift 2
  local got status=0
  got=$("$script" "$@") || status=$?
  if [[ -z $want && $status -eq 1 && -z $got ]] ||
    [[ -n $want && $status -eq 0 && $got == "$want" ]]; then
    return
  fi
  failures=$((failures + 1))
  printf 'FAIL %s (status %d)\n--- wanted\n%s\n--- got\n%s\n' \
    "$name" "$status" "$want" "$got"
}

entry() {
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main' "$1"
  if [[ -n ${2-} ]]; then printf '\nSigned-By: %s' "$2"; fi
}

# deb822: a source-only entry, the security entry and a disabled one come
# first and are passed over; the entry serving bookworm main is the second
# stanza of its file.
cat >"$work/other.sources" <<'SRC'
Types: deb-src
URIs: file:/srv/src-only/debian
Suites: bookworm
Components: main

Types: deb
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
cat >"$work/debian.sources" <<'SRC'
# The local mirror.
Types: deb
URIs: file:/srv/old-mirror/debian
Suites: bookworm
Components: main
Enabled: no

types: deb deb-src
# A comment inside the stanza.
URIs: file:/srv/mirror/debian file:/srv/second-mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /etc/apt/keyrings/mirror.gpg
SRC
expect "deb822" \
  "$(entry "file:/srv/mirror/debian file:/srv/second-mirror/debian" \
    /etc/apt/keyrings/mirror.gpg)" \
  "$work/other.sources" "$work/debian.sources"

# deb822 with the key inline: its continuation lines are kept.
cat >"$work/inline.sources" <<'SRC'
Types: deb
URIs: file:/srv/mirror/debian
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGQfakeAAAA
 -----END PGP PUBLIC KEY BLOCK-----
SRC
expect "deb822, inline key" \
  "$(entry file:/srv/mirror/debian "
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGQfakeAAAA
 -----END PGP PUBLIC KEY BLOCK-----")" \
  "$work/inline.sources"

# One-line format: comments, deb-src, other suites and components skipped;
# the options' keyring taken.
cat >"$work/sources.list" <<'SRC'
# deb file:/srv/commented/debian bookworm main
deb-src file:/srv/src-only/debian bookworm main
deb file:/srv/mirror/debian bookworm-updates main
deb file:/srv/mirror/debian bookworm contrib non-free
deb [arch=amd64 signed-by=/etc/apt/keyrings/proxy.gpg] file:/var/cache/proxy/debian bookworm main contrib # proxy
deb file:/srv/later/debian bookworm main
SRC
expect "one-line" "$(entry file:/var/cache/proxy/debian /etc/apt/keyrings/proxy.gpg)" \
  "$work/sources.list"

# One-line without options: no Signed-By (APT's trusted keys apply).
printf '\tdeb   file:/srv/plain/debian   bookworm   main\n' >"$work/plain.list"
expect "one-line, no keyring" "$(entry file:/srv/plain/debian)" "$work/plain.list"

# The first file that serves it wins, whatever the format.
expect "first file wins" "$(entry file:/srv/plain/debian)" \
  "$work/plain.list" "$work/debian.sources"

# None serves bookworm main.
expect "none" "" "$work/other.sources"
expect "no files" ""

if ((failures)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
