#!/bin/sh
# The probe in a real terminal (tmux): screen drawn, keys echoed, Ctrl-\ as Ctrl-Break ends it
# with 255, SIGTERM with 143, and the terminal settings come back as they were either way.
set -u
probe=$1
command -v tmux >/dev/null || { echo "tmux missing"; exit 1; }
dir=$(mktemp -d)
runs=0
sock="$dir/tmux0.sock"
# shellcheck disable=SC2154 # s is the loop variable inside the trap text
trap 'for s in "$dir"/tmux*.sock; do tmux -S "$s" kill-server 2>/dev/null; done; rm -rf "$dir"' EXIT
fail=0
check() { if [ "$2" -ne 0 ]; then echo "FAIL: $1"; fail=1; else echo "ok: $1"; fi; }
wait_for() {  # file or pane text, up to 10 s
    i=0
    while [ $i -lt 100 ]; do
        case "$1" in
        file:*) [ -s "${1#file:}" ] && return 0 ;;
        *) tmux -S "$sock" capture-pane -p -t probe 2>/dev/null | grep -q "$1" && return 0 ;;
        esac
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}
start() {  # runs the probe in a fresh 80 x 25 tmux window
    rm -f "$dir/rc" "$dir/before" "$dir/after" "$dir/pid"
    tmux -S "$sock" kill-server 2>/dev/null
    runs=$((runs + 1))
    sock="$dir/tmux$runs.sock"
    tmux -S "$sock" -f /dev/null new-session -d -s probe -x 80 -y 25 \
        "cd '$dir'; stty -g > before; PC_DISPLAY=terminal sh -c 'echo \$\$ > pid; exec \"\$0\"' '$probe'; echo \$? > rc; stty -g > after; sleep 60"
}

start
check "screen drawn in the terminal" "$(wait_for "probe ready"; echo $?)"
check "double box from code page 437" "$(tmux -S "$sock" capture-pane -p -t probe | head -1 | grep -q '^╔═*╗'; echo $?)"
tmux -S "$sock" send-keys -t probe -l 'hi'
tmux -S "$sock" send-keys -t probe F1
check "typed keys and F1 echoed" "$(wait_for "hi<59>"; echo $?)"
tmux -S "$sock" send-keys -t probe 'C-\'
check "Ctrl-\\ ends the run" "$(wait_for "file:$dir/rc"; echo $?)"
check "exit code 255" "$([ "$(cat "$dir/rc" 2>/dev/null)" = 255 ]; echo $?)"
check "terminal settings restored after Ctrl-Break" "$(wait_for "file:$dir/after" && cmp -s "$dir/before" "$dir/after"; echo $?)"

start
wait_for "probe ready" >/dev/null
kill -TERM "$(cat "$dir/pid")"
check "SIGTERM ends the run" "$(wait_for "file:$dir/rc"; echo $?)"
check "exit code 143" "$([ "$(cat "$dir/rc" 2>/dev/null)" = 143 ]; echo $?)"
check "terminal settings restored after SIGTERM" "$(wait_for "file:$dir/after" && cmp -s "$dir/before" "$dir/after"; echo $?)"

start
wait_for "probe ready" >/dev/null
tmux -S "$sock" send-keys -t probe -l 'Q'
check "Q ends the run" "$(wait_for "file:$dir/rc"; echo $?)"
check "exit code 0" "$([ "$(cat "$dir/rc" 2>/dev/null)" = 0 ]; echo $?)"
check "terminal settings restored after a normal end" "$(wait_for "file:$dir/after" && cmp -s "$dir/before" "$dir/after"; echo $?)"
exit $fail
