#!/bin/sh
# Whole-program runs of the probe: headless, virtual clock, key scripts and snapshots.
set -u
probe=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail=0
check() {  # description, condition result
    if [ "$2" -ne 0 ]; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi
}
run() {  # script text, then runs the probe; leaves the exit code in $rc
    printf '%s' "$1" > keys.txt
    rm -f screen.txt speaker.log
    PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=keys.txt PC_SCREEN=screen.txt \
        PC_SPEAKER_LOG=speaker.log "$probe" > out.txt 2> err.txt
    rc=$?
}

run 'hello<Enter><F1><snap>Q'
check "Q ends with 0" "$([ $rc -eq 0 ]; echo $?)"
check "two snapshots of 25 lines" "$([ "$(wc -l < screen.txt)" -eq 50 ]; echo $?)"
check "box drawn in UTF-8" "$(head -1 screen.txt | grep -q '^╔═*╗$'; echo $?)"
check "typed text and extended key on row 4" "$(sed -n 4p screen.txt | grep -q '^hello *$'; echo $?)"
check "F1 as 0 then 59" "$(sed -n 5p screen.txt | grep -q '^<59>'; echo $?)"
check "exit chain ran before the final snapshot" "$(sed -n 26,50p screen.txt | grep -q 'exit chain'; echo $?)"

run 'ab'
check "used-up script ends with 124" "$([ $rc -eq 124 ]; echo $?)"
check "final snapshot shows the keys" "$(sed -n 4p screen.txt | grep -q '^ab'; echo $?)"

run 'W<snap><wait 100>SQ'
check "46 s wait and a tone" "$([ $rc -eq 0 ]; echo $?)"
check "tone logged on and off 100 ms apart" "$(awk 'NR==1{a=$1; h=$2} NR==2{exit !(h==440 && $2==0 && $1-a==100)}' speaker.log; echo $?)"
check "tone starts after the 46 s wait" "$(awk 'NR==1{exit !($1>=46100)}' speaker.log; echo $?)"

# A program that sits in delays and tick waits, never looking at the keyboard, still gets every
# snapshot at its time: snapshot k (every 100 ms) shows the time drawn last before k * 100 ms.
printf '<wait 100><snap>%.0s' $(seq 100) > keys.txt
rm -f screen.txt
PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=keys.txt PC_SCREEN=screen.txt "$probe" sit > out.txt 2> err.txt
rc=$?
check "sitting program ends with 0" "$([ $rc -eq 0 ]; echo $?)"
check "sitting program: 100 snapshots and the final one" "$([ "$(wc -l < screen.txt)" -eq 2525 ]; echo $?)"
check "sitting program: each snapshot at its time" "$(awk 'NR % 25 == 5 && NR < 2500 {
    k = (NR + 20) / 25; v = substr($1, 3) + 0
    if (v > k * 100 || v < k * 100 - 70 || v == last) bad = 1
    last = v } END { exit bad }' screen.txt; echo $?)"

run 'x<Break>'
check "Break at read_key ends with 255" "$([ $rc -eq 255 ]; echo $?)"
check "^C written" "$(grep -q '\^C' screen.txt; echo $?)"

run 'E'
check "halt code passes through" "$([ $rc -eq 3 ]; echo $?)"

run 'G<snap>Q'
check "graphics run ends with 0" "$([ $rc -eq 0 ]; echo $?)"
check "graphics snapshots as numbered PNG files" "$([ -s screen.txt-001.png ] && [ -s screen.txt-002.png ] && [ ! -e screen.txt ]; echo $?)"
check "PNG signature" "$(head -c 8 screen.txt-001.png | od -An -tx1 | tr -d ' \n' | grep -q '^89504e470d0a1a0a$'; echo $?)"
rm -f screen.txt-*.png

printf 'hello<snap>Q' > keys.txt
rm -f screen.txt screen.txt-*.png
PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=keys.txt PC_SCREEN=screen.txt PC_SCREEN_PNG=on \
    "$probe" > out.txt 2> err.txt
size() { od -An -tx1 -j16 -N8 "$1" | tr -d ' \n'; }  # a PNG's width and height, in hex
check "PC_SCREEN_PNG: text snapshots as lines and as 640 x 400 PNGs" "$([ "$(wc -l < screen.txt)" -eq 50 ] &&
    [ "$(size screen.txt-001.png)" = 0000028000000190 ] && [ "$(size screen.txt-002.png)" = 0000028000000190 ]; echo $?)"
rm -f screen.txt screen.txt-*.png
PC_DISPLAY=headless PC_SCREEN_PNG=yes "$probe" > out.txt 2> err.txt
rc=$?
check "bad PC_SCREEN_PNG refused" "$([ $rc -eq 1 ] && grep -q 'PC_SCREEN_PNG must be on or off' err.txt; echo $?)"

printf 'a<Nope>' > keys.txt
PC_DISPLAY=headless PC_KEYS=keys.txt "$probe" > out.txt 2> err.txt
rc=$?
check "bad script refused with code 1" "$([ $rc -eq 1 ]; echo $?)"
check "error names line and token" "$(grep -q 'line 1: unknown key <Nope>' err.txt; echo $?)"

PC_DISPLAY=bogus "$probe" > out.txt 2> err.txt
rc=$?
check "bad display setting refused" "$([ $rc -eq 1 ] && grep -q PC_DISPLAY err.txt; echo $?)"
PC_DISPLAY=headless PC_CLOCK=fast "$probe" > out.txt 2> err.txt
rc=$?
check "bad clock setting refused" "$([ $rc -eq 1 ] && grep -q PC_CLOCK err.txt; echo $?)"

PC_DISPLAY=headless PC_SCREEN=/nonexistent/dir/screen.txt "$probe" > out.txt 2> err.txt
rc=$?
check "unwritable snapshot folder refused" "$([ $rc -eq 1 ] && grep -q 'cannot write snapshots' err.txt; echo $?)"

# A termination signal ends a real-clock run through the exit chain.
PC_DISPLAY=headless PC_SCREEN=screen.txt "$probe" poll > out.txt 2> err.txt &
pid=$!
sleep 0.5
kill -TERM $pid
wait $pid
rc=$?
check "SIGTERM ends with 143" "$([ $rc -eq 143 ]; echo $?)"
check "SIGTERM ran the chain" "$(grep -q 'exit chain' screen.txt; echo $?)"

exit $fail
