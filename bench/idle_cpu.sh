#!/bin/sh
# Host CPU of a program that polls key_pressed() in a loop with nothing happening (10 s on the
# real clock), and how soon such a program sees a descriptor become ready (the path a key or a
# line byte takes). Builds the small probe program against the platform library of build/.
set -e
. "$(dirname "$0")/probe_build.inc"
build_probe pc_probe "$top/tests/platform/pc_probe.cpp"
seconds=${SECONDS_IDLE:-10}
cd "$work"
printf '<wait 3600000>x' > keys.txt
PC_DISPLAY=headless PC_KEYS=keys.txt "$work/pc_probe" poll &
pid=$!
sleep 0.5
# CPU time of the process in nanoseconds (scheduler statistics, finer than clock ticks).
cpu_ns() { awk '{print $1}' "/proc/$pid/schedstat"; }
t0=$(cpu_ns)
sleep "$seconds"
t1=$(cpu_ns)
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true
awk -v a="$t0" -v b="$t1" -v s="$seconds" \
    'BEGIN { printf "idle poll loop CPU: %.3f%% of one core over %d s (%.1f ms of CPU)\n", 100 * (b - a) / 1e9 / s, s, (b - a) / 1e6 }'
PC_DISPLAY=headless "$work/pc_probe" wake 200
PC_DISPLAY=headless "$work/pc_probe" busy 100000

# The same loop drawing into a real terminal (tmux) through the terminal back end.
in_tmux() {  # label, probe mode: CPU of the probe in a real terminal
    sock="$work/tmux-$2.sock"
    rm -f "$work/pid"
    tmux -S "$sock" -f /dev/null new-session -d -x 80 -y 25 \
        "cd '$work'; PC_DISPLAY=terminal PC_KEYS=keys.txt sh -c 'echo \$\$ > pid; exec \"\$0\" $2' '$work/pc_probe'; sleep 30"
    sleep 1
    pid=$(cat "$work/pid")
    t0=$(cpu_ns)
    sleep "$seconds"
    t1=$(cpu_ns)
    kill -TERM "$pid"
    sleep 0.2
    tmux -S "$sock" kill-server 2>/dev/null || true
    awk -v a="$t0" -v b="$t1" -v s="$seconds" -v l="$1" \
        'BEGIN { printf "%s: %.3f%% of one core over %d s (%.1f ms of CPU)\n", l, 100 * (b - a) / 1e9 / s, s, (b - a) / 1e6 }'
}
if command -v tmux >/dev/null; then
    in_tmux "idle poll loop CPU in a terminal (tmux)" poll
    in_tmux "CPU while blocked in read_key in a terminal (tmux)" echo
fi
