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
cp "$top/bench/measure.sh.inc" .
. ./measure.sh.inc

PC_DISPLAY=headless ./scene_pace

# Start to the first picture: the snapshot is taken at the first key poll, right after the
# background has been wiped in and the figure drawn.
start_until_snapshot "$bin" '<snap><wait 3600000> '
echo "headless, start to the first picture: $snapshot_ms ms"
sleep 0.5
report_cpu "headless, the figure walking, CPU of walkshow" "$pid" "$seconds"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true

if ! command -v xvfb-run >/dev/null; then echo "window figures skipped: no xvfb-run"; exit 0; fi
cat > window.sh <<INNER
set -e
. ./measure.sh.inc
export PC_DISPLAY=window SDL_AUDIODRIVER=dummy
"$bin" &
pid=\$!
sleep 2
xpid=\$(pgrep -n -x Xvfb || true)
x0=0; [ -n "\$xpid" ] && x0=\$(cpu_ns "\$xpid")
report_cpu "window (Xvfb), the figure walking, CPU of walkshow" "\$pid" "$seconds"
[ -n "\$xpid" ] && x1=\$(cpu_ns "\$xpid") &&
  awk -v a="\$x0" -v b="\$x1" -v s="$seconds" \
    'BEGIN { printf "window (Xvfb), X server CPU meanwhile: %.2f%% of one core\n", 100 * (b - a) / 1e9 / s }'
kill -TERM "\$pid"; wait "\$pid" 2>/dev/null || true
INNER
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh window.sh
