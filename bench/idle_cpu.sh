#!/bin/sh
# Host CPU and wake-ups of a program that polls key_pressed() in a loop with nothing happening
# (10 s on the real clock), of an installed serial port on a connected line that stays quiet,
# and how soon such a program sees a descriptor become ready (the path a key or a line byte
# takes). Builds the small probe programs against the platform library of build/.
set -e
. "$(dirname "$0")/probe_build.inc"
. "$top/bench/measure.sh.inc"
build_probe pc_probe "$top/tests/platform/pc_probe.cpp"
build_probe serial_probe "$top/tests/serial/serial_probe.cpp" "$top/serial/serial.cpp"
seconds=${SECONDS_IDLE:-10}
cd "$work"
printf '<wait 3600000>x' > keys.txt
PC_DISPLAY=headless PC_KEYS=keys.txt "$work/pc_probe" poll &
pid=$!
sleep 0.5
# The wake-ups of the process: the times it went to sleep and was woken (voluntary context
# switches).
wakeups() { awk '/^voluntary_ctxt_switches/ {print $2}' "/proc/$pid/status"; }
measure() {  # label: CPU and wake-ups of $pid over $seconds
    t0=$(cpu_ns "$pid"); w0=$(wakeups)
    sleep "$seconds"
    t1=$(cpu_ns "$pid"); w1=$(wakeups)
    awk -v a="$t0" -v b="$t1" -v s="$seconds" -v l="$1" -v w="$((w1 - w0))" \
        'BEGIN { printf "%s: %.3f%% of one core over %d s (%.1f ms of CPU), %.1f wake-ups a second\n", l, 100 * (b - a) / 1e9 / s, s, (b - a) / 1e6, w / s }'
}
measure "idle poll loop CPU"
kill -TERM "$pid"
wait "$pid" 2>/dev/null || true

# A connected line with nothing on it: the port installed and polled as the terminal polls it,
# the far end a command that keeps the line open and quiet.
COM1="exec:sleep $((seconds + 5))" PC_DISPLAY=headless "$work/serial_probe" idle "$((seconds + 2))" > /dev/null &
pid=$!
sleep 1
measure "idle connected line CPU"
wait "$pid" 2>/dev/null || true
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
    measure "$1"
    kill -TERM "$pid"
    sleep 0.2
    tmux -S "$sock" kill-server 2>/dev/null || true
}
if command -v tmux >/dev/null; then
    in_tmux "idle poll loop CPU in a terminal (tmux)" poll
    in_tmux "CPU while blocked in read_key in a terminal (tmux)" echo
fi
