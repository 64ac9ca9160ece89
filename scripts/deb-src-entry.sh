#!/usr/bin/env bash
# Prints a deb-src entry (deb822) for bookworm's main, made from the first
# configured entry that serves bookworm's main binary packages: the same
# URIs and keyring, so that the sources come from the machine's own mirror or
# proxy. Reads the APT source files given, deb822 (*.sources) or one-line
# (any other name). Exits 1, printing nothing, when no entry serves it.
#
#   scripts/deb-src-entry.sh /etc/apt/sources.list /etc/apt/sources.list.d/*
set -euo pipefail
suite=bookworm
component=main

(($#)) || exit 1
awk -v suite="$suite" -v component="$component" '
function has_word(list, word,    n, i, w) {
  n = split(list, w, /[ \t]+/)
  for (i = 1; i <= n; i++) if (w[i] == word) return 1
  return 0
}
function emit(uris, signed_by) {
  if (found) return
  found = 1
  print "Types: deb-src"
  print "URIs: " uris
  print "Suites: " suite
  print "Components: " component
  if (signed_by != "") print "Signed-By: " signed_by
}
function reset_stanza() {
  delete field
  last = ""
}
function end_stanza() {
  if (tolower(field["enabled"]) != "no" && has_word(field["types"], "deb") &&
      has_word(field["suites"], suite) &&
      has_word(field["components"], component))
    emit(field["uris"], field["signed-by"])
  reset_stanza()
}
FNR == 1 {
  if (deb822) end_stanza()
  deb822 = FILENAME ~ /\.sources$/
  reset_stanza()
}
deb822 && /^#/ { next }
deb822 && /^[ \t]*$/ { end_stanza(); next }
# A continuation line, as in a key given inline under Signed-By.
deb822 && /^[ \t]/ {
  if (last != "") field[last] = field[last] "\n" $0
  next
}
deb822 {
  colon = index($0, ":")
  if (colon == 0) next
  last = tolower(substr($0, 1, colon - 1))
  value = substr($0, colon + 1)
  sub(/^[ \t]+/, "", value)
  sub(/[ \t]+$/, "", value)
  field[last] = value
  next
}
{
  sub(/#.*/, "")
  if ($1 != "deb") next
  line = $0
  sub(/^[ \t]*deb[ \t]+/, "", line)
  signed_by = ""
  if (substr(line, 1, 1) == "[") {
    close_at = index(line, "]")
    if (close_at == 0) next
    n = split(substr(line, 2, close_at - 2), opt, /[ \t]+/)
    for (i = 1; i <= n; i++)
      if (opt[i] ~ /^signed-by=/) signed_by = substr(opt[i], 11)
    line = substr(line, close_at + 1)
  }
  n = split(line, word, /[ \t]+/)
  first = word[1] == "" ? 2 : 1
  if (n < first + 2 || word[first + 1] != suite) next
  for (i = first + 2; i <= n; i++)
    if (word[i] == component) { emit(word[first], signed_by); break }
}
END {
  if (deb822) end_stanza()
  exit found ? 0 : 1
}
' "$@"
