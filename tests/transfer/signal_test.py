#!/usr/bin/python3
"""A termination signal in the middle of a receive or a capture erases the partial file.

Usage: signal_test.py XFER_DRIVER
For each signal (SIGTERM, SIGHUP) and each transfer (an XMODEM receive from lrzsz sx at 1200
bps, a YMODEM receive from sb, whose data go to a temporary file beside the name, a capture of
a line that sends text and then nothing), the driver is signalled once the file holds data (or,
for the capture, exists), and must end with 128 + the signal, leaving no file behind.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

DRIVER = os.path.abspath(sys.argv[1])
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)))
    if not ok:
        failures.append(name)


def run(kind, sig):
    folder = tempfile.mkdtemp(prefix="xfer-signal-")
    source = os.path.join(folder, "s") if kind == "ymodem" else folder
    os.makedirs(source, exist_ok=True)
    with open(os.path.join(source, "src.bin"), "wb") as f:
        f.write(bytes(range(256)) * 64)
    if kind == "receive":
        com1, args, ready = "sx -X src.bin", ["receive", "OUT.BIN", "crc"], 128
    elif kind == "ymodem":
        com1, args, ready = "cd s && exec sb OUT.BIN", ["preceive", "Y"], 128
        os.rename(os.path.join(source, "src.bin"), os.path.join(source, "OUT.BIN"))
    else:
        com1, args, ready = "sh -c 'printf captured-text; sleep 60'", ["capture", "OUT.BIN"], 0
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", COM1="exec:" + com1,
               XFER_RATE="1200")
    p = subprocess.Popen([DRIVER] + args, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = os.path.join(folder, "OUT.BIN")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and p.poll() is None:
        if kind == "ymodem":
            temporary = [n for n in os.listdir(folder) if n.startswith(".OUT.BIN.")]
            out = os.path.join(folder, temporary[0] if temporary else "OUT.BIN")
        if os.path.exists(out) and os.path.getsize(out) >= ready:
            break
        time.sleep(0.05)
    name = "%s, %s" % (kind, signal.Signals(sig).name)
    check(name + ": file made while running", os.path.exists(out) and p.poll() is None)
    time.sleep(0.3)
    p.send_signal(sig)
    try:
        code = p.wait(15)
    except subprocess.TimeoutExpired:
        p.kill()
        code = None
    check(name + ": ends with 128 + signal", code == 128 + sig, code)
    left = [n for n in os.listdir(folder) if n not in ("src.bin", "s")]
    check(name + ": partial file erased", not left, left)


for kind in ("receive", "ymodem", "capture"):
    for sig in (signal.SIGTERM, signal.SIGHUP):
        run(kind, sig)
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
