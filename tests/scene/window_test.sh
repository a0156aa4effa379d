#!/bin/sh
# walkshow in its window under Xvfb, seen through X screenshots: the scene is shown at 4:3 with
# sharp pixels, and Space typed into the window ends the show with exit code 0. The frame sheet
# is blank (all colour 0, as the band of the background), so the walk draws the band over
# itself and the window keeps showing exactly the background picture.
# usage: window_test.sh WALKSHOW MAKE_SCENE_PICTURES CPR2PNG WINDOW_PROBE
set -eu
walkshow=$1 make_pictures=$2 cpr2png=$3 probe=$4
command -v Xvfb >/dev/null || { echo "Xvfb is missing (package xvfb)"; exit 1; }
tmp=$(mktemp -d /tmp/scene_window_XXXXXX)
xpid=
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp"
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

"$make_pictures" .
printf '\241\200\076\000' > walk.cpr # 16000 bytes of colour 0
"$cpr2png" --palette 0 qs.cpr want.png

"$walkshow" > walkshow.out 2>&1 &
pid=$!
i=0
until "$probe" grab walkshow shot.png 2>/dev/null && "$probe" check shot.png want.png > check.txt 2>&1; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "FAIL: the window never showed the scene:"; cat check.txt walkshow.out; exit 1; }
  sleep 0.2
done
cat check.txt
"$probe" key walkshow space
# The show ends at the end of the walk under way (up to about 6 s), then dissolves.
i=0
while [ $i -lt 100 ] && [ -d "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; do
  i=$((i + 1)); sleep 0.2
done
[ $i -lt 100 ] || { kill -TERM "$pid" 2>/dev/null || true; echo "FAIL: Space did not end the show"; }
rc=0; wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || { echo "FAIL: walkshow ended with $rc"; cat walkshow.out; exit 1; }
echo "the scene at 4:3 with sharp pixels; Space ended it with exit code 0"
