#!/bin/sh
# Bytes the terminal back end writes to the host terminal: for the first full screen (80 x 25
# cells of coloured text, from start-up until the screen is complete) and for a one-line scroll
# of the whole screen (the mean of 10). Runs a small probe program on a pty of 80 x 25 with
# TERM=xterm-256color (TERM_TYPE=... for another) and counts what arrives at the other side.
# Builds the probe against the platform library of build/.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
lib=$build/platform/libpc_platform.a
[ -f "$lib" ] || { echo "no $lib: run make first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -I"$top" "$top/tests/hostio/term_probe.cpp" "$lib" \
    $(pkg-config --libs ncursesw) $(pkg-config --libs sdl2 2>/dev/null) \
    $(pkg-config --libs libpng zlib 2>/dev/null) -lutil -o "$work/term_probe"
cd "$work"
TERM_TYPE=${TERM_TYPE:-xterm-256color} /usr/bin/python3 - "$work/term_probe" <<'EOF'
import fcntl, os, pty, select, struct, sys, termios, time

probe = sys.argv[1]
term = os.environ["TERM_TYPE"]
log = os.path.abspath("keys.log")
env = {k: v for k, v in os.environ.items() if not k.startswith("PC_")}
env.update(TERM=term, PC_DISPLAY="terminal", PC_CLOCK="real", LANG="C.UTF-8")
env.pop("LINES", None)
env.pop("COLUMNS", None)

# The pty gets its size before the probe starts: the child waits for a byte on a pipe.
go_r, go_w = os.pipe()
pid, master = pty.fork()
if pid == 0:
    try:
        os.read(go_r, 1)
        os.execve(probe, [probe, log, "bench"], env)
    finally:
        os._exit(127)
fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
os.write(go_w, b"g")

def lines():
    try:
        return open(log).read().split()
    except FileNotFoundError:
        return []

def count_until(marker_count, quiet_s=0.3, limit_s=10.0):
    """Bytes read until the log has marker_count lines and the pty has been quiet for quiet_s."""
    total = 0
    last = time.monotonic()
    deadline = last + limit_s
    while time.monotonic() < deadline:
        r, _, _ = select.select([master], [], [], 0.02)
        if r:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            total += len(chunk)
            last = time.monotonic()
        elif len(lines()) >= marker_count and time.monotonic() - last >= quiet_s:
            break
    return total

first = count_until(1)
scrolls = []
for i in range(10):
    os.write(master, b"S")
    scrolls.append(count_until(1 + 2 * (i + 1)))
os.write(master, b"~")
count_until(len(lines()) + 1, quiet_s=0.2, limit_s=3)
os.waitpid(pid, 0)
print("terminal bytes (%s, 80 x 25): first full screen %d bytes" % (term, first))
print("terminal bytes (%s, 80 x 25): one-line scroll of the whole screen %.0f bytes (mean of %d)"
      % (term, sum(scrolls) / len(scrolls), len(scrolls)))
EOF
