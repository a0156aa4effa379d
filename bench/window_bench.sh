#!/bin/sh
# The window back end against a floor, under a private Xvfb of 1024 x 768: the CPU (all
# threads) of each graphics program in its window plus the X server's, its wake-ups a second
# and resident memory, side by side in the same run with window_floor.cpp, a small SDL2 program
# that streams the changed rows of an indexed picture into a software framebuffer (the least
# such a window can cost), and the ratios. Medians of REPEAT (3) runs of SECONDS_RUN (10) s.
#   msgcircles, msglines (VGA 640 x 480, window 640 x 480): floor 640 x 480 -> 640 x 480 and
#     -> 960 x 720, 60 frames a second, a band of 96 changed rows a frame (the savers change
#     about 35 (lines) and 85 (circles) rows a frame)
#   walkshow (320 x 200, window 960 x 720): floor 320 x 200 -> 960 x 720, 9 frames a second,
#     every row
#   openpic, picture shown, nothing changing: wake-ups a second (the goal is none)
# The savers also run headless: what their own pattern loop costs without any window, so that
# the window's share (in the window less headless) can be set against the floor.
# Uses the release build in build/ (BUILD=dir for another).
set -e
. "$(dirname "$0")/probe_build.inc"
seconds=${SECONDS_RUN:-10}
repeat=${REPEAT:-3}
for p in msglines msgcircles walkshow openpic; do
  [ -x "$build/bin/$p" ] || { echo "no $build/bin/$p: run make first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "window figures skipped: no Xvfb"; exit 0; }
# shellcheck disable=SC2046 # the pkg-config flags are meant to split into words
g++ -std=c++20 -O2 "$top/bench/window_floor.cpp" $(pkg-config --cflags --libs sdl2) -o "$work/window_floor"
cp "$build"/share/*.cpr "$build/share/OPEN.PIC" "$work/"
cd "$work"
. "$top/bench/measure.sh.inc"
printf 'Gone fishing<Enter><wait 3600000><Esc>' > saver.keys

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>display 2>xvfb.log &
xpid=$!
trap 'kill "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
i=0
while [ ! -s display ] && [ $i -lt 100 ]; do i=$((i + 1)); sleep 0.1; done
[ -s display ] || { echo "Xvfb did not start"; cat xvfb.log; exit 1; }
DISPLAY=:$(cat display)
export DISPLAY PC_DISPLAY=window SDL_AUDIODRIVER=dummy
unset WAYLAND_DISPLAY PC_CLOCK PC_SCREEN PC_KEYS

# One run of NAME: the command after it in the background, 2 s to settle, then SECONDS_RUN s
# measured; appends "cpu x_server wakeups rss_kb" to NAME.runs.
run_once() {
  name=$1; shift
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep 2
  c0=$(cpu_ns "$pid"); x0=$(cpu_ns "$xpid"); w0=$(wakeups "$pid")
  sleep "$seconds"
  c1=$(cpu_ns "$pid"); x1=$(cpu_ns "$xpid"); w1=$(wakeups "$pid")
  rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  awk -v c0="$c0" -v c1="$c1" -v x0="$x0" -v x1="$x1" -v w0="$w0" -v w1="$w1" -v r="$rss" -v s="$seconds" \
    'BEGIN { printf "%.3f %.3f %.2f %d\n", 100 * (c1 - c0) / 1e9 / s, 100 * (x1 - x0) / 1e9 / s, (w1 - w0) / s, r }' >> "$name.runs"
}

# Medians of the runs of NAME, printed with LABEL; sets total (CPU + X server) for ratios.
report() {
  name=$1 label=$2
  line=$(sort -n -k1 "$name.runs" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }')
  cpu=$(echo "$line" | cut -d' ' -f1); xs=$(echo "$line" | cut -d' ' -f2)
  wk=$(sort -n -k3 "$name.runs" | awk '{ a[NR] = $3 } END { print a[int((NR + 1) / 2)] }')
  rss=$(sort -n -k4 "$name.runs" | awk '{ a[NR] = $4 } END { print a[int((NR + 1) / 2)] }')
  total=$(awk -v a="$cpu" -v b="$xs" 'BEGIN { printf "%.3f", a + b }')
  printf '%-58s %7.3f%% + X %6.3f%% = %7.3f%% of a core, %6.2f wake-ups/s, %5.1f MB\n' \
    "$label" "$cpu" "$xs" "$total" "$wk" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')"
  eval "total_$name=$total"
}

ratio() {
  awk -v a="$2" -v b="$3" -v l="$1" 'BEGIN { if (b > 0) printf "%-58s %.2f x\n", l, a / b; else printf "%-58s (floor at 0)\n", l }'
}

n=0
while [ $n -lt "$repeat" ]; do
  n=$((n + 1))
  run_once floor_vga ./window_floor 640 480 640 480 60 96
  run_once floor_vga_960 ./window_floor 640 480 960 720 60 96
  run_once msgcircles env PC_KEYS=saver.keys "$build/bin/msgcircles"
  run_once msglines env PC_KEYS=saver.keys "$build/bin/msglines"
  run_once msgcircles_headless env PC_DISPLAY=headless PC_KEYS=saver.keys "$build/bin/msgcircles"
  run_once msglines_headless env PC_DISPLAY=headless PC_KEYS=saver.keys "$build/bin/msglines"
  run_once floor_cga ./window_floor 320 200 960 720 9 200
  run_once walkshow "$build/bin/walkshow"
  run_once openpic "$build/bin/openpic"
done
echo "window (Xvfb 1024 x 768), medians of $repeat runs of $seconds s, CPU of all threads:"
report floor_vga "floor: 640 x 480, 96 rows at 60/s, into 640 x 480"
report floor_vga_960 "floor: 640 x 480, 96 rows at 60/s, into 960 x 720"
report msgcircles "msgcircles (vga), pattern running, 640 x 480"
report msglines "msglines (vga), pattern running, 640 x 480"
report msgcircles_headless "msgcircles (vga), pattern running, headless"
report msglines_headless "msglines (vga), pattern running, headless"
report floor_cga "floor: 320 x 200, every row at 9/s, into 960 x 720"
report walkshow "walkshow, the figure walking, 960 x 720"
report openpic "openpic, picture shown, idle, 960 x 720"
# shellcheck disable=SC2154 # set by report through eval
{
  ratio "msgcircles / floor (same window size)" "$total_msgcircles" "$total_floor_vga"
  ratio "msglines / floor (same window size)" "$total_msglines" "$total_floor_vga"
  ratio "msgcircles / floor into 960 x 720" "$total_msgcircles" "$total_floor_vga_960"
  ratio "msglines / floor into 960 x 720" "$total_msglines" "$total_floor_vga_960"
  ratio "msgcircles' window share (less headless) / floor" \
    "$(awk -v a="$total_msgcircles" -v b="$total_msgcircles_headless" 'BEGIN { print a - b }')" "$total_floor_vga"
  ratio "msglines' window share (less headless) / floor" \
    "$(awk -v a="$total_msglines" -v b="$total_msglines_headless" 'BEGIN { print a - b }')" "$total_floor_vga"
  ratio "walkshow / floor" "$total_walkshow" "$total_floor_cga"
}
