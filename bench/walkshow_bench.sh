#!/bin/sh
# walkshow: how long each wipe and the dissolve take on the real clock (a probe running the
# program's own loops), the time from start to the first picture (the background wiped in and
# the figure standing), and the host CPU while the figure walks, headless and in a window
# under Xvfb. Uses the release build in build/ (BUILD=dir for another) and its share/*.cpr.
set -e
. "$(dirname "$0")/probe_build.inc"
seconds=${SECONDS_RUN:-10}
bin=$build/bin/walkshow
[ -x "$bin" ] && [ -f "$build/share/qs.cpr" ] || { echo "no $bin or its pictures: run make first" >&2; exit 1; }
build_probe scene_pace "$top/bench/scene_pace.cpp" "$build/scene/libscene.a"
cp "$build"/share/*.cpr "$work/"
cd "$work"
cat > cpu.sh <<'CPU'
# CPU of process $2 over $3 seconds, printed with label $1.
report_cpu() {
  t0=$(awk '{print $1}' "/proc/$2/schedstat"); sleep "$3"; t1=$(awk '{print $1}' "/proc/$2/schedstat")
  awk -v l="$1" -v a="$t0" -v b="$t1" -v s="$3" \
      'BEGIN { printf "%s: %.2f%% of one core over %d s\n", l, 100 * (b - a) / 1e9 / s, s }'
}
now_ns() { date +%s%N; }
CPU
. ./cpu.sh

PC_DISPLAY=headless ./scene_pace

# Start to the first picture: the snapshot is taken at the first key poll, right after the
# background has been wiped in and the figure drawn.
printf '<snap><wait 3600000> ' > snap.keys
t0=$(now_ns)
PC_DISPLAY=headless PC_KEYS=snap.keys PC_SCREEN=shot "$bin" &
pid=$!
while [ ! -f shot-001.png ]; do sleep 0.001; done
t1=$(now_ns)
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "headless, start to the first picture: %.1f ms\n", (b - a) / 1e6 }'
sleep 0.5
report_cpu "headless, the figure walking, CPU of walkshow" "$pid" "$seconds"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

if ! command -v xvfb-run >/dev/null; then echo "window figures skipped: no xvfb-run"; exit 0; fi
cat > window.sh <<INNER
set -e
. ./cpu.sh
export PC_DISPLAY=window SDL_AUDIODRIVER=dummy
"$bin" &
pid=\$!
sleep 2
xpid=\$(pgrep -n -x Xvfb || true)
x0=0; [ -n "\$xpid" ] && x0=\$(awk '{print \$1}' "/proc/\$xpid/schedstat")
report_cpu "window (Xvfb), the figure walking, CPU of walkshow" "\$pid" "$seconds"
[ -n "\$xpid" ] && x1=\$(awk '{print \$1}' "/proc/\$xpid/schedstat") &&
  awk -v a="\$x0" -v b="\$x1" -v s="$seconds" \
    'BEGIN { printf "window (Xvfb), X server CPU meanwhile: %.2f%% of one core\n", 100 * (b - a) / 1e9 / s }'
kill -TERM "\$pid"; wait "\$pid" 2>/dev/null || true
INNER
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh window.sh
