#!/usr/bin/python3
"""The line log and the line trace of ostrel's COM1, headless.

PC_LINE_LOG holds exactly the bytes the far end sent: during an XMODEM download from lrzsz's
sx (what sx wrote is kept by tee beside it), and on a call to the modem's echo service, where it
must also be the bytes of every "recv" line of the trace. PC_LINE_TRACE shows the carrier come
on the dial and DTR drop on F5, then the carrier go.

Usage: line_logs_test.py OSTREL_BINARY
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import Checks  # noqa: E402

OSTREL = os.path.abspath(sys.argv[1])
check = Checks()
TRACE_LINE = re.compile(r"^ *(\d+)\.(\d{3}) (COM\d) (.*)$")


def run(folder, keys, clock, com1=None):
    with open(os.path.join(folder, "keys"), "w") as f:
        f.write(keys)
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("PC_") or k.startswith("COM") or k == "LPT1")}
    env.update(PC_DISPLAY="headless", PC_CLOCK=clock, PC_KEYS="keys", PC_SCREEN="screen",
               PC_LINE_LOG="line.log", PC_LINE_TRACE="line.trace")
    if com1:
        env["COM1"] = com1
    return subprocess.run([OSTREL], cwd=folder, env=env, capture_output=True, timeout=120)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def trace_lines(folder):
    """[(time_ms, port, text)] of the trace; None when a line does not have the form."""
    out = []
    for line in read(folder, "line.trace").decode("ascii").splitlines():
        m = TRACE_LINE.match(line)
        if not m:
            return None
        out.append((int(m.group(1)) * 1000 + int(m.group(2)), m.group(3), m.group(4)))
    return out


def received_in_trace(lines):
    got = bytearray()
    for _, _, text in lines:
        if text.startswith("recv "):
            hex_part = text[5:5 + 16 * 3].split()
            got += bytes(int(h, 16) for h in hex_part)
    return bytes(got)


def echo_call(top):
    folder = os.path.join(top, "echo")
    os.makedirs(folder)
    done = run(folder, "<Esc><wait 100>x<wait 5000><F2>T1234<Enter><wait 4000>hello<wait 500>"
               "<F5><wait 2000><F9>y", "virtual")
    check("echo call: ostrel ends with 0", done.returncode == 0, done.stderr)
    lines = trace_lines(folder)
    check("every trace line is TIME PORT TEXT", lines is not None, read(folder, "line.trace"))
    if not lines:
        return
    events = [text for _, _, text in lines if not text.startswith(("send ", "recv "))]
    check("the trace starts with the line's state", events[:2] == ["format 9600 8N1", "DTR off"],
          events)
    dial = next((i for i, l in enumerate(lines) if "ATDT1234" in received_in_trace(lines[:i + 1])
                 .decode("latin-1")), None)
    after = [text for _, _, text in lines[dial:]] if dial is not None else []
    check("carrier comes on after the dial",
          "carrier on" in after and after.index("carrier on") > 0, after)
    try:
        seq = [after.index("carrier on"), after.index("DTR off"),
               after.index("carrier off")]
    except ValueError:
        seq = []
    check("F5 drops DTR, then the carrier goes", seq == sorted(seq) and len(seq) == 3, after)
    times = [t for t, _, _ in lines]
    check("time stamps in order", times == sorted(times), times)
    log = read(folder, "line.log")
    check("the log holds the echo service's greeting and the echo",
          b"echo service" in log and b"hello" in log, log)
    check("the log is the trace's received bytes", log == received_in_trace(lines),
          (log, received_in_trace(lines)))


def xmodem_download(top):
    folder = os.path.join(top, "xmodem")
    os.makedirs(folder)
    data = os.urandom(3000)
    with open(os.path.join(folder, "down.src"), "wb") as f:
        f.write(data)
    # 9600 bps (C 4), then F4, XMODEM, CRC, the file name.
    done = run(folder, "C4<Esc><wait 300>x<wait 4500><F4>xcdown.bin<Enter><wait 7000>z"
               "<wait 300><F9>y", "real", "exec:sx -X down.src | tee sent.bin")
    check("download: ostrel ends with 0", done.returncode == 0, done.stderr)
    got = read(folder, "DOWN.BIN") if os.path.exists(os.path.join(folder, "DOWN.BIN")) else b""
    check("download: the file came whole", got == data + b"\x1a" * (-len(data) % 128), len(got))
    sent = read(folder, "sent.bin")
    log = read(folder, "line.log")
    check("download: the log holds exactly the bytes sx sent (%d)" % len(sent),
          log == sent and len(sent) > len(data), (len(log), len(sent)))


def main():
    if not shutil.which("sx"):
        print("lrzsz (sx) is not installed")
        sys.exit(1)
    top = tempfile.mkdtemp(prefix="host-line-logs-")
    try:
        echo_call(top)
        xmodem_download(top)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    check.finish()


main()
