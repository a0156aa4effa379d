#!/bin/sh
# Bytes the terminal back end writes to the host terminal: for the first full screen (80 x 25
# cells of coloured text, from start-up until the screen is complete) and for a one-line scroll
# of the whole screen (the mean of 10). Runs a small probe program on a pty of 80 x 25 with
# TERM=xterm-256color (TERM_TYPE=... for another) and counts what arrives at the other side.
# Builds the probe against the platform library of build/. When build/bin/dravix exists, the
# same figures for dravix: its first screen, one marker move and one scroll of its code chart.
set -e
. "$(dirname "$0")/probe_build.inc"
build_probe term_probe "$top/tests/hostio/term_probe.cpp"
cd "$work"
TERM_TYPE=${TERM_TYPE:-xterm-256color} /usr/bin/python3 - "$work/term_probe" "$build/bin/dravix" <<'EOF'
import fcntl, os, pty, select, struct, sys, termios, time

probe = sys.argv[1]
dravix = sys.argv[2]
term = os.environ["TERM_TYPE"]
log = os.path.abspath("keys.log")
env = {k: v for k, v in os.environ.items() if not k.startswith("PC_")}
env.update(TERM=term, PC_DISPLAY="terminal", PC_CLOCK="real", LANG="C.UTF-8")
env.pop("LINES", None)
env.pop("COLUMNS", None)

def start(argv):
    """Starts argv on a new 80 x 25 pty (sized before the program starts); returns pid, master."""
    go_r, go_w = os.pipe()
    pid, fd = pty.fork()
    if pid == 0:
        try:
            os.read(go_r, 1)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    os.write(go_w, b"g")
    os.close(go_r)
    os.close(go_w)
    return pid, fd

pid, master = start([probe, log, "bench"])

def lines():
    try:
        return open(log).read().split()
    except FileNotFoundError:
        return []

def count_until(marker_count, quiet_s=0.3, limit_s=10.0):
    """Bytes read until the log has marker_count lines and the pty has been quiet for quiet_s
    (marker_count 0: quiet alone)."""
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

if os.access(dravix, os.X_OK):
    os.chdir(os.path.dirname(log))
    pid, master = start([dravix])
    first = count_until(0, quiet_s=0.5)
    os.write(master, b"A")
    count_until(0)
    os.write(master, b"\x1b")
    count_until(0)
    down = "\x1bOB".encode()  # the cursor key as xterm sends it in keypad mode
    moves = []
    for i in range(21):  # the marker reaches the chart's last row, then the chart scrolls
        os.write(master, down)
        moves.append(count_until(0))
    os.write(master, b"\x1b")
    count_until(0)
    os.write(master, b"\x1b")
    count_until(0, quiet_s=0.2, limit_s=3)
    os.waitpid(pid, 0)
    print("terminal bytes (%s, dravix): first screen %d bytes, one marker move %d bytes, "
          "one chart scroll %d bytes" % (term, first, moves[0], moves[-1]))
EOF
