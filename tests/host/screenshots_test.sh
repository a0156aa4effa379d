#!/bin/sh
# The README's pictures: every docs/*.png the README shows exists, and each is what
# tools/screenshots draws now from the programs (compared byte for byte), so a change to what
# a program draws fails here until make screenshots is run and its pictures committed.
# usage: screenshots_test.sh SOURCE_DIR BIN_DIR SHARE_DIR
scratch=shots
# shellcheck source=tests/host/prologue.sh
. "$(dirname "$0")/prologue.sh"
source=$1 bin=$2 share=$3
"$source/tools/screenshots" "$bin" "$share" "$tmp" || { echo "FAIL: tools/screenshots failed"; exit 1; }
shown=$(grep -o 'docs/[A-Za-z0-9_-]*\.png' "$source/README.md" | sort -u)
[ -n "$shown" ] || fail "the README shows no picture from docs/"
for picture in $shown; do
  [ -f "$source/$picture" ] || fail "$picture, shown in the README, is missing"
done
for drawn in "$tmp"/*.png; do
  name=$(basename "$drawn")
  echo "$shown" | grep -qx "docs/$name" || fail "docs/$name is drawn but the README does not show it"
  cmp -s "$drawn" "$source/docs/$name" || fail "docs/$name is stale: run make screenshots"
done
[ "$failed" -eq 0 ] && echo "the README's pictures are there and up to date"
exit "$failed"
