#!/bin/sh
# The window back end under Xvfb (1024 x 768), seen from outside through X screenshots:
#   openpic's 320 x 200 picture opens at 3 x (960 x 720) with every row at one height (or one
#   blended line between two), also letterboxed after a resize; a key typed into the window
#   ends it with exit code 0; with its picture shown it has no wake-up in 5 s;
#   PC_RENDERER=gl shows the same picture, an unknown PC_RENDERER is refused;
#   msglines in the IBM 8514 mode opens at 1024 x 768, the headless snapshot at a whole
#   multiple, sharp;
#   a BGI program that moves and erases figures over 40 frames ends showing exactly its last
#   frame (the headless snapshot: no row left as an earlier frame drew it);
#   a text program shows its code page 437 boxes exactly as the renderer draws them;
#   its speaker tone reaches the sound device as a square wave (SDL's file-writing sound driver);
#   keys typed into the window arrive as the PC keyboard's BIOS key words, also with Shift, Ctrl
#   and Alt and on the keypad;
#   the text cursor blinks.
# usage: window_test.sh OPENPIC TEXT_BOXES WINDOW_PROBE MAKE_SAMPLE_PIC PIC2PNG MSGLINES BGI_FRAMES
set -eu
openpic=$1 boxes=$2 probe=$3 make_pic=$4 pic2png=$5 msglines=$6 frames=$7
command -v Xvfb >/dev/null || { echo "Xvfb is missing (package xvfb)"; exit 1; }
tmp=$(mktemp -d /tmp/graphics_window_XXXXXX)
xpid=
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp"
# A private X server on a display number it picks itself (-displayfd), so parallel tests with
# servers of their own can never meet on one number; -noreset, so a program that starts just as
# the last one ends does not meet a server in the middle of its reset.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xpid=$!
i=0
while [ ! -s "$tmp/display" ] && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.1; done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
unset WAYLAND_DISPLAY XAUTHORITY
export PC_DISPLAY=window SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0
unset PC_CLOCK PC_KEYS PC_SCREEN

# Waits until the window NAME shows WANT.png; up to 20 s.
wait_for_picture() {
  i=0
  while [ $i -lt 100 ]; do
    if "$probe" grab "$1" shot.png 2>/dev/null && "$probe" check shot.png "$2" 2>check.txt; then return 0; fi
    i=$((i + 1)); sleep 0.2
  done
  echo "FAIL: window $1 never showed $2:"; cat check.txt; cat *.out; return 1
}

# Waits until the window NAME shows WANT.png at a whole multiple, sharp (its lines from FROM
# compared, the rest for their blocks); up to 20 s. What was found is in scaled.txt.
wait_for_scaled() {
  i=0
  until "$probe" grab "$1" shot.png 2>/dev/null && "$probe" scaled shot.png "$2" "$3" > scaled.txt 2>&1; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "FAIL: window $1 never showed $2 at a whole multiple:"; cat scaled.txt ./*.out; exit 1; }
    sleep 0.2
  done
}

# Waits up to 20 s for our child $1 to end (a zombie counts as ended); its exit code in rc.
wait_exit() {
  i=0
  while [ $i -lt 100 ] && [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; do
    i=$((i + 1)); sleep 0.2
  done
  if [ $i -ge 100 ]; then kill -TERM "$1" 2>/dev/null || true; fi
  rc=0; wait "$1" || rc=$?
}

"$make_pic" OPEN.PIC
"$pic2png" OPEN.PIC want_pic.png

# Context switches of every thread of process $1 so far.
wakeups() { cat "/proc/$1"/task/*/status | awk '/ctxt_switches/ { s += $2 } END { print s + 0 }'; }

"$openpic" > openpic.out 2>&1 &
pid=$!
wait_for_picture openpic want_pic.png
"$probe" check shot.png want_pic.png | grep -q '^window 960x720: .*(3 x its width)' ||
  { echo "FAIL: openpic did not open at 960 x 720:"; "$probe" check shot.png want_pic.png; exit 1; }
sleep 0.5
w0=$(wakeups $pid)
sleep 5
w1=$(wakeups $pid)
[ "$w1" = "$w0" ] || { echo "FAIL: openpic showing its picture woke $((w1 - w0)) times in 5 s"; exit 1; }
echo "openpic: no wake-up in 5 s with its picture shown"
"$probe" resize openpic 900 480
wait_for_picture openpic want_pic.png
"$probe" key openpic F1
wait_exit $pid
[ "$rc" = 0 ] || { echo "FAIL: openpic ended with $rc after F1"; cat openpic.out; exit 1; }
echo "openpic: picture at 4:3, sharp, letterboxed after resize; F1 ended it with 0"

# Closing the window ends the program through the exit chain: exit code 0, and the platform's
# end-of-run snapshot (a picture, as the screen was in graphics mode) is written.
PC_SCREEN=closed "$openpic" > openpic.out 2>&1 &
pid=$!
wait_for_picture openpic want_pic.png
"$probe" close openpic
wait_exit $pid
[ "$rc" = 0 ] || { echo "FAIL: openpic ended with $rc after its window was closed"; cat openpic.out; exit 1; }
[ -f closed-001.png ] || { echo "FAIL: no end-of-run snapshot after the window was closed"; exit 1; }
cmp -s closed-001.png want_pic.png || { echo "FAIL: the end-of-run snapshot is not the picture"; exit 1; }
echo "openpic: closing the window ended it with 0 through the exit chain"

# PC_RENDERER=gl draws through SDL's OpenGL renderer (here Mesa's software one) the same picture;
# a value that is neither gl nor software is refused before the window opens.
PC_RENDERER=gl "$openpic" > openpic.out 2>&1 &
pid=$!
wait_for_picture openpic want_pic.png
"$probe" key openpic F1
wait_exit $pid
[ "$rc" = 0 ] || { echo "FAIL: openpic with PC_RENDERER=gl ended with $rc"; cat openpic.out; exit 1; }
rc=0; PC_RENDERER=vulkan "$openpic" > openpic.out 2>&1 || rc=$?
[ "$rc" = 1 ] && grep -q 'PC_RENDERER must be gl or software, not "vulkan"' openpic.out ||
  { echo "FAIL: PC_RENDERER=vulkan gave $rc:"; cat openpic.out; exit 1; }
echo "openpic: the same picture with PC_RENDERER=gl; PC_RENDERER=vulkan refused"

# The IBM 8514 mode: the window follows the mode to 1024 x 768 (1 x) and shows the headless
# snapshot's pixels, each as one sharp block; the pattern moves, so the message strip below it
# (from line 753) is compared, and the rest for its blocks.
printf 'Gone fishing<Enter><snap><Esc>' > ref.keys
PC_DISPLAY=headless PC_CLOCK=virtual PC_ADAPTER=ibm8514 PC_KEYS=ref.keys PC_SCREEN=ref "$msglines" > ref.out 2>&1 ||
  { echo "FAIL: msglines headless"; cat ref.out; exit 1; }
printf 'Gone fishing<Enter><wait 3600000><Esc>' > saver.keys
PC_ADAPTER=ibm8514 PC_KEYS=saver.keys "$msglines" > msglines.out 2>&1 &
pid=$!
wait_for_scaled msglines ref-001.png 753
kill -TERM $pid; wait_exit $pid
grep -q '^window 1024x768: picture 1024x768 at 0,0 at 1 x' scaled.txt || { echo "FAIL: 8514 window"; cat scaled.txt; exit 1; }
echo "msglines 8514: $(cat scaled.txt)"

printf '<wait 5000><snap><Esc>' > frames.keys
PC_DISPLAY=headless PC_CLOCK=virtual PC_KEYS=frames.keys PC_SCREEN=frames "$frames" > frames.out 2>&1 ||
  { echo "FAIL: bgi_frames headless"; cat frames.out; exit 1; }
"$frames" > frames.out 2>&1 &
pid=$!
wait_for_scaled bgi_frames frames-001.png 0
"$probe" key bgi_frames Return
wait_exit $pid
[ "$rc" = 0 ] || { echo "FAIL: bgi_frames ended with $rc"; cat frames.out; exit 1; }
echo "bgi_frames: the last of 40 frames shown exactly: $(cat scaled.txt)"

"$boxes" want_text.png > boxes.out 2>&1 &
pid=$!
wait_for_picture text_boxes want_text.png
"$probe" key text_boxes Return
wait_exit $pid
[ "$rc" = 0 ] || { echo "FAIL: text_boxes ended with $rc"; cat boxes.out; exit 1; }
echo "text_boxes: code page 437 boxes shown as rendered"

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$tmp/tone.raw" "$boxes" want_text.png 440 > boxes.out 2>&1 &
pid=$!
wait_for_picture text_boxes want_text.png
sleep 1
"$probe" key text_boxes Return
wait_exit $pid
[ "$rc" = 0 ] || { echo "FAIL: text_boxes with a tone ended with $rc"; cat boxes.out; exit 1; }
/usr/bin/python3 - "$tmp/tone.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
samples = struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2])
sound = [s for s in samples if s != 0]
if len(sound) < 22050:
    sys.exit('FAIL: only %d sound samples' % len(sound))
levels = set(sound)
if len(levels) != 2 or sum(levels) != 0:
    sys.exit('FAIL: not a square wave: levels %s' % sorted(levels)[:8])
rises = sum(1 for a, b in zip(sound, sound[1:]) if a < 0 < b)
hz = rises * 44100 / len(sound)
if abs(hz - 440) > 5:
    sys.exit('FAIL: tone at %.1f Hz, not 440' % hz)
print('speaker: square wave at %.1f Hz over %.2f s' % (hz, len(sound) / 44100))
PY

# Keys: what the X server sends for these keys, and the BIOS key words they must become.
"$boxes" want_text.png 0 keys.txt > boxes.out 2>&1 &
pid=$!
wait_for_picture text_boxes want_text.png
"$probe" key text_boxes space
sleep 0.3
"$probe" key text_boxes a Shift_L+b F1 Shift_L+F2 Up Down Left Right Home End Prior Next Insert Delete \
  Return BackSpace Tab Control_L+c Control_L+z Alt_L+x Alt_L+1 F10 F12
# Ctrl-Break empties the type-ahead buffer, so it comes once the keys before it were read.
wait_lines() {
  i=0
  while [ "$(wc -l < keys.txt 2>/dev/null || echo 0)" -lt "$1" ] && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.2; done
}
wait_lines 24
"$probe" key text_boxes Pause
wait_lines 25
"$probe" key text_boxes Escape
# Waits for text_boxes (pid $1) to end with code 0, then checks that the key words it wrote to the
# file $2 are $3.
check_key_words() {
  wait_exit "$1"
  [ "$rc" = 0 ] || { echo "FAIL: text_boxes reading keys into $2 ended with $rc"; cat boxes.out; exit 1; }
  got=$(tr '\n' ' ' < "$2" | sed 's/ $//')
  [ "$got" = "$3" ] || { echo "FAIL: key words in $2"; echo " got:  $got"; echo " want: $3"; exit 1; }
}
check_key_words $pid keys.txt "3920 1E61 3042 3B00 5500 4800 5000 4B00 4D00 4700 4F00 4900 5100 5200 5300 1C0D 0E08 0F09 2E03 2C1A 2D00 7800 4400 8600 BREAK 011B"
echo "keys: $(wc -l < keys.txt) keys arrived as their BIOS key words"

# Keys with Shift, Ctrl and Alt, and the keypad (Num Lock off): the PC keyboard table's words.
"$boxes" want_text.png 0 keys2.txt > boxes.out 2>&1 &
pid=$!
wait_for_picture text_boxes want_text.png
"$probe" key text_boxes Control_L+Delete Control_L+Insert Alt_L+Up Control_L+Left Shift_L+F11 \
  Control_L+F12 Alt_L+F1 Control_L+Tab Shift_L+Tab Alt_L+BackSpace Control_L+Return \
  Control_L+bracketleft Control_L+6 Alt_L+semicolon Alt_L+minus KP_Up Control_L+KP_Home KP_Add \
  KP_Multiply Escape
check_key_words $pid keys2.txt "9300 9200 9800 7300 8700 8A00 6800 9400 0F00 0E00 1C0A 1A1B 071E 2700 8200 4800 7700 4E2B 372A 011B"
echo "keys: $(wc -l < keys2.txt) keys with Shift, Ctrl, Alt and the keypad arrived as their BIOS key words"

# The cursor at column 10, row 20 (a blank light grey on blue cell): its underline (cell rows 14
# and 15, picture lines 334 and 335, window lines about 401 to 403 at 480 / 400) must be seen
# both on (light grey) and off (blue).
BOXES_CURSOR=10,20 "$boxes" want_text.png > boxes.out 2>&1 &
pid=$!
on=0 off=0 i=0
while [ $i -lt 100 ] && { [ $on = 0 ] || [ $off = 0 ]; }; do
  if "$probe" grab text_boxes shot.png 2>/dev/null; then
    case $("$probe" pixel shot.png 84 402) in
      aaaaaa) on=$((on + 1)) ;;
      0000aa) off=$((off + 1)) ;;
    esac
  fi
  i=$((i + 1)); sleep 0.1
done
"$probe" key text_boxes Escape
wait_exit $pid
[ $on -gt 0 ] && [ $off -gt 0 ] || { echo "FAIL: cursor seen on $on times and off $off times"; exit 1; }
echo "cursor: blinks (seen on $on and off $off times)"
