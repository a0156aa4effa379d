"""Shared helpers for driving hostio_term_probe: the key words it should log, and log waiting."""
import os
import time

# Key words of the PC keyboard for the keys the tests press.
F_KEYS = ["%04X" % ((59 + i) << 8) for i in range(10)]
UP, DOWN, LEFT, RIGHT = "4800", "5000", "4B00", "4D00"
PGUP, PGDN, HOME, END, INS, DEL = "4900", "5100", "4700", "4F00", "5200", "5300"
ESC, ENTER, BACKSPACE, TAB = "011B", "1C0D", "0E08", "0F09"
ALT_X, CTRL_A = "2D00", "1E01"
BREAK = "BREAK"


def log_lines(path):
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return [line.strip() for line in f if line.strip()]
    except FileNotFoundError:
        return []


def wait_for_lines(path, count, timeout_s=10.0, pump=None):
    """Waits until the log holds at least count lines; returns them (fewer on time-out)."""
    deadline = time.monotonic() + timeout_s
    while True:
        if pump:
            pump()
        lines = log_lines(path)
        if len(lines) >= count or time.monotonic() > deadline:
            return lines
        time.sleep(0.01)


def fresh_dir(tag):
    import tempfile
    return tempfile.mkdtemp(prefix="hostio-%s-" % tag, dir=os.environ.get("TMPDIR", "/tmp"))
