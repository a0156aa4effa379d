#!/bin/sh
# openpic: host CPU while it shows its picture and waits for a key (headless, and in a real
# window under Xvfb), and the time from start to the picture on screen.
# Uses the release build in build/ (BUILD=dir for another) and its sample share/OPEN.PIC.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
bin=$build/bin/openpic
pic=$build/share/OPEN.PIC
[ -x "$bin" ] && [ -f "$pic" ] || { echo "no $bin or $pic: run make first" >&2; exit 1; }
seconds=${SECONDS_IDLE:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$pic" "$work/OPEN.PIC"
cd "$work"

cp "$top/bench/measure.sh.inc" .
. ./measure.sh.inc
cat > common.sh <<COMMON
bin='$bin'
seconds='$seconds'
. ./measure.sh.inc
COMMON

# Headless: idle CPU, then start to picture (the snapshot is written when openpic first looks
# for a key, right after the copy to video memory).
printf '<wait 3600000>x' > idle.keys
PC_DISPLAY=headless PC_KEYS=idle.keys "$bin" &
pid=$!
sleep 0.5
report_cpu "headless, picture shown, idle CPU" "$pid" "$seconds"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

start_until_snapshot "$bin" '<snap><wait 3600000>x'
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
echo "headless, start to picture snapshot: $snapshot_ms ms"

# Window under Xvfb: a screenshot probe (built here) tells when the picture is on screen.
if ! command -v xvfb-run >/dev/null; then echo "window figures skipped: no xvfb-run"; exit 0; fi
# shellcheck disable=SC2046 # the pkg-config flags are meant to split into words
g++ -std=c++20 -O2 -I"$top" "$top/tests/graphics/window_probe.cpp" "$build/platform/libpc_platform.a" \
    $(pkg-config --libs x11 libpng zlib) -o window_probe
"$build/bin/pic2png" OPEN.PIC want.png
cat > window.sh <<'INNER'
set -e
. ./common.sh
export PC_DISPLAY=window SDL_AUDIODRIVER=dummy
t0=$(now_ns)
"$bin" &
pid=$!
until ./window_probe grab openpic shot.png 2>/dev/null && ./window_probe check shot.png want.png >/dev/null 2>&1; do
  sleep 0.005
done
t1=$(now_ns)
awk -v a="$t0" -v b="$t1" \
    'BEGIN { printf "window (Xvfb), start to picture on screen: %.1f ms (screenshot polling included)\n", (b - a) / 1e6 }'
sleep 0.5
xpid=$(pgrep -n -x Xvfb || true)
x0=0; x1=0
[ -n "$xpid" ] && x0=$(cpu_ns "$xpid")
report_cpu "window (Xvfb), picture shown, idle CPU of openpic" "$pid" "$seconds"
[ -n "$xpid" ] && x1=$(cpu_ns "$xpid")
awk -v a="$x0" -v b="$x1" -v s="$seconds" \
    'BEGIN { printf "window (Xvfb), X server CPU meanwhile: %.3f%% of one core\n", 100 * (b - a) / 1e9 / s }'
./window_probe key openpic Escape
wait "$pid"
INNER
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh window.sh
