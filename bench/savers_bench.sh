#!/bin/sh
# msglines and msgcircles: passes per second of the pattern loop on the real clock (a probe that
# runs the savers' own loop, for CGA, EGA, VGA and 8514 modes), and the host CPU of the programs
# themselves while their pattern runs, headless and in a window under Xvfb.
# Uses the release build in build/ (BUILD=dir for another).
set -e
. "$(dirname "$0")/probe_build.inc"
seconds=${SECONDS_RUN:-10}
for p in msglines msgcircles; do
  [ -x "$build/bin/$p" ] || { echo "no $build/bin/$p: run make first" >&2; exit 1; }
done
build_probe savers_pace "$top/bench/savers_pace.cpp" "$build/savers/libsavers.a"
cd "$work"
printf '<wait 3600000><Esc>' > keep.keys
printf 'Gone fishing<Enter><wait 3600000><Esc>' > saver.keys

cp "$top/bench/measure.sh.inc" .
. ./measure.sh.inc

PC_DISPLAY=headless PC_KEYS=keep.keys ./savers_pace
for p in msgcircles msglines; do
  PC_DISPLAY=headless PC_KEYS=saver.keys "$build/bin/$p" &
  pid=$!
  sleep 1
  report_cpu "$p on vga, headless, pattern running" "$pid" "$seconds"
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
done

if ! command -v xvfb-run >/dev/null; then echo "window figures skipped: no xvfb-run"; exit 0; fi
cat > window.sh <<INNER
set -e
. ./measure.sh.inc
export PC_DISPLAY=window SDL_AUDIODRIVER=dummy
PC_KEYS=keep.keys ./savers_pace
for p in msgcircles msglines; do
  PC_KEYS=saver.keys "$build/bin/\$p" &
  pid=\$!
  sleep 1
  report_cpu "\$p on vga, window (Xvfb), pattern running" "\$pid" "$seconds"
  kill -TERM "\$pid"; wait "\$pid" 2>/dev/null || true
done
INNER
xvfb-run -a -s "-screen 0 1024x768x24 -noreset" sh window.sh
