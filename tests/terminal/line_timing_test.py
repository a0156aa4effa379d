#!/usr/bin/python3
"""What the far end of ostrel's line sees, and when: a pty (COM1=pty:PATH) held by this test,
which records every byte with its arrival time.

Usage: line_timing_test.py OSTREL_BINARY CASE
  slow_lines_300   at 300 bps the initialisation string arrives one byte a character time, each
                   within 10 ms of its line time; "abc" typed 80 ms before a quit all arrives
  slow_lines_2     at 2 bps (5 s a character) "A", "B" and the carriage return arrive 5 s apart,
                   the last one before the program ends
"""
import os
import struct
import sys
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402

OSTREL = os.path.abspath(sys.argv[1])


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def config_record(speed, init):
    body = struct.pack("<HHHB", 1, speed, 8, 1) + b"N" + bytes([len(init)]) + init
    return body + bytes(79 - len(body))


class FarEnd:
    """Opens the pty as soon as the program has made it and records (monotonic seconds, byte)
    until the program closes it."""

    def __init__(self):
        self.got = []
        self.thread = None

    def start(self, folder):
        self.link = os.path.join(folder, "line")
        self.thread = threading.Thread(target=self.record, daemon=True)
        self.thread.start()

    def record(self):
        until = time.monotonic() + 30
        while not os.path.exists(self.link):
            if time.monotonic() > until:
                return
            time.sleep(0.002)
        fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)
        while True:
            try:
                data = os.read(fd, 4096)
            except OSError:  # the program closed its side
                break
            if not data:
                break
            now = time.monotonic()
            self.got += [(now, b) for b in data]
        os.close(fd)

    def finish(self):
        self.thread.join(timeout=30)
        return bytes(b for _, b in self.got), [t for t, _ in self.got]


def run(speed, init, keys):
    far = FarEnd()
    r = headless.run(OSTREL, keys, files={"OSTREL.CFG": config_record(speed, init)},
                     env={"COM1": lambda d: "pty:" + os.path.join(d, "line")}, clock="real",
                     setup=far.start, echo_stderr=False, timeout=120)
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    return far.finish()


def lateness_spread(times, char_s):
    """Bytes sent back to back: byte k's line time is the first one's plus k character times.
    None arrives before its line time, so the spread of arrival minus k character times bounds
    from below how late the latest was, measured against the earliest."""
    offsets = [t - k * char_s for k, t in enumerate(times)]
    return max(offsets) - min(offsets)


def case_slow_lines_300():
    # The far end opens the pty in the first half second; "x" then starts the initialisation
    # (26 bytes, paced 5 ms apart: faster than the line, so they leave back to back).
    init = b"AT S7=30 S0=0 V1 E1 Q1 X1m"
    data, times = run(300, init, "<wait 700><Esc>x<wait 6000>abc<wait 80><F9>Y")
    char_s = 10 / 300
    sent = init.replace(b"m", b"\r")
    expect(data == sent + b"abc", "far end got %r" % data)
    spread = lateness_spread(times[:len(sent)], char_s)
    expect(spread <= 0.010, "initialisation bytes up to %.1f ms late: %s" % (
        spread * 1000, ["%.1f" % ((t - times[0]) * 1000) for t in times[:len(sent)]]))
    spread = lateness_spread(times[len(sent):], char_s)
    expect(spread <= 0.010, "typed bytes up to %.1f ms late" % (spread * 1000))


def case_slow_lines_2():
    data, times = run(2, b"ABm", "<wait 700><Esc>x<wait 16500><F9>Y")
    expect(data == b"AB\r", "far end got %r (the last byte must arrive while the program runs)"
           % data)
    gaps = [b - a for a, b in zip(times, times[1:])]
    expect(all(abs(g - 5) <= 0.010 for g in gaps),
           "bytes 5 s apart: %s" % ["%.3f s" % g for g in gaps])


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    try:
        CASES[name]()
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        sys.exit(1)
    finally:
        headless.cleanup()
    print("ok %s" % name)
