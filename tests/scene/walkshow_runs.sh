#!/bin/sh
# walkshow as a user runs it, headless on the virtual clock, and its picture tools: files that
# cannot be used end the program in text mode with one line and exit code 1; an illegal code
# byte is reported and the show goes on; pictures go PNG -> .cpr -> PNG unchanged.
# usage: walkshow_runs.sh WALKSHOW MAKE_SCENE_PICTURES PNG2CPR CPR2PNG PIC2PNG MAKE_SAMPLE_PIC
set -eu
walkshow=$1 make_pictures=$2 png2cpr=$3 cpr2png=$4 pic2png=$5 make_pic=$6
tmp=$(mktemp -d /tmp/scene_runs_XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fail() { echo "FAIL: $*"; exit 1; }
# expect CODE TEXT FILE: the last exit code was CODE and FILE holds TEXT.
expect() {
  [ "$rc" -eq "$1" ] || fail "exit code $rc, not $1 ($(cat "$3"))"
  grep -q -- "$2" "$3" || fail "'$(cat "$3")' lacks '$2'"
}

# run KEYS: walkshow in this folder with the key script; exit code in $rc, stdout in out.txt,
# the snapshots in shot (text) and shot-NNN.png.
run() {
  printf '%s' "$1" > keys
  rm -f shot shot-*.png
  rc=0
  PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=keys PC_SCREEN=shot "$walkshow" > out.txt 2> err.txt || rc=$?
}

"$make_pictures" .
for f in qs walk qsb; do
  "$cpr2png" "$f.cpr" "$f.png" || fail "$f.cpr does not decode cleanly"
  "$png2cpr" "$f.png" "again.cpr"
  "$cpr2png" again.cpr again.png
  cmp -s "$f.png" again.png || fail "$f: PNG -> .cpr -> PNG changed the picture"
  [ "$(wc -c < "$f.cpr")" -lt 9000 ] || fail "$f.cpr is $(wc -c < "$f.cpr") bytes"
done
echo "pictures decode and round-trip exactly"

# A run to its end: Space at the second cycle ends the show with exit code 0 in text mode.
run "<wait 1000> "
[ "$rc" -eq 0 ] || fail "a run ended with $rc: $(cat out.txt err.txt)"
[ -s shot ] || fail "no text-mode screen at the end"
[ ! -s out.txt ] || fail "a clean run printed: $(cat out.txt)"

mv walk.cpr walk.keep
run ""
[ "$rc" -eq 1 ] || fail "a missing walk.cpr ended with $rc"
grep -q "^walkshow: cannot open walk.cpr: No such file or directory$" out.txt ||
  fail "missing walk.cpr said '$(cat out.txt)'"
[ "$(wc -l < out.txt)" -eq 1 ] || fail "more than one line: $(cat out.txt)"
grep -q "walk.cpr" shot || fail "the line is not on the text screen at the end"
mv walk.keep walk.cpr

: > qs.cpr.empty
mv qs.cpr qs.keep && mv qs.cpr.empty qs.cpr
run ""
expect 1 "^walkshow: cannot read qs.cpr: the file is empty$" out.txt
# The size is the length's low 16 bits: 64 KB read as nothing is said so, not called empty;
# 64 KB more than the file holds reads just the file.
head -c 65536 /dev/zero > qs.cpr
run ""
expect 1 "^walkshow: cannot read qs.cpr: its length of 65536 bytes is 0 when taken to 16 bits$" out.txt
cp qs.keep qs.cpr && head -c 65536 /dev/zero >> qs.cpr
run "<wait 1000> "
[ "$rc" -eq 0 ] && [ ! -s out.txt ] || fail "qs.cpr with 64 KB after it: $rc, $(cat out.txt)"
mv qs.keep qs.cpr
echo "missing, empty and 64 KB files end with one line and exit code 1"

# qsb.cpr: 311 bytes, then an illegal code byte.
mv qsb.cpr qsb.keep
printf '\303\021\042\063\202\003\252\125\241\054\001\000\100\002\377\356\040\301\001' > qsb.cpr
run "<wait 1000> "
[ "$rc" -eq 0 ] || fail "the show with an illegal code ended with $rc"
grep -qx "UNCOMPRESS: Illegal data format count = 311" out.txt ||
  fail "the illegal code was reported as '$(cat out.txt)'"
rc=0; "$cpr2png" qsb.cpr x.png 2> report.txt || rc=$?
expect 1 "illegal code byte 0x20 at offset 16, after count = 311" report.txt
head -c 5 qsb.keep > cut.cpr
rc=0; "$cpr2png" cut.cpr x.png 2> report.txt || rc=$?
expect 1 "data ends after 5 bytes" report.txt
mv qsb.keep qsb.cpr
echo "an illegal code byte is reported with its count, and the show goes on"

# A picture in colours outside the palette is refused with the place of the first one.
"$make_pic" OPEN.PIC
"$pic2png" --palette 1 OPEN.PIC cyan.png
rc=0; "$png2cpr" --palette 0 cyan.png x.cpr 2> report.txt || rc=$?
expect 1 "not one of the four colours of palette 0" report.txt
"$png2cpr" --palette 1 cyan.png cyan.cpr
"$cpr2png" --palette 1 cyan.cpr back.png
cmp -s cyan.png back.png || fail "the sample picture did not survive the round trip"
echo "foreign colours refused; any four-colour picture round-trips"
