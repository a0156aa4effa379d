#!/bin/sh
# shellcheck disable=SC2154
# Sourced by the install and package tests: from an empty folder the installed openpic shows the
# installed sample picture, and walkshow, when there, finds its three pictures (it plays, takes
# a snapshot and ends on Esc). Needs $tmp, $usr, $pic2png and fail() from the sourcing test.
mkdir "$tmp/empty"
printf '<wait 200><snap>x' > "$tmp/keys"
rc=0
(cd "$tmp/empty" && PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS="$tmp/keys" \
   PC_SCREEN="$tmp/shot" "$usr/bin/openpic") > "$tmp/run.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "installed openpic ended with $rc: $(cat "$tmp/run.log")"
"$pic2png" "$usr/share/pcsuite/OPEN.PIC" "$tmp/want.png" || fail "pic2png failed"
cmp -s "$tmp/shot-001.png" "$tmp/want.png" || fail "installed openpic did not show the sample"
if [ -x "$usr/bin/walkshow" ]; then
  printf '<wait 3000><snap><Esc>' > "$tmp/keys"
  rc=0
  (cd "$tmp/empty" && PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS="$tmp/keys" \
     PC_SCREEN="$tmp/walk" "$usr/bin/walkshow") > "$tmp/run.log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "installed walkshow ended with $rc: $(cat "$tmp/run.log")"
  [ -f "$tmp/walk-001.png" ] || fail "installed walkshow drew nothing"
fi
[ -z "$(ls -A "$tmp/empty")" ] || fail "the programs left files in the run folder: $(ls "$tmp/empty")"
