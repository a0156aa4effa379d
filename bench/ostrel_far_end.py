# The far end of ostrel's line for its benchmarks (run by ostrel_terminal through COM1=exec:...).
# Logs "MICROSECONDS HEX" for every byte that arrives to the file named by the first argument.
# '!' is answered with "R" at once; '%' starts sending the file named by the second argument
# as fast as the line takes it. It first makes its line 8-bit clean (raw mode).
import os
import sys
import termios
import time
import tty

log = open(sys.argv[1], "a", buffering=1)
payload = open(sys.argv[2], "rb").read() if len(sys.argv) > 2 else b""
fd_in, fd_out = sys.stdin.fileno(), sys.stdout.fileno()
tty.setraw(fd_in, termios.TCSANOW)
while True:
    try:
        data = os.read(fd_in, 4096)
    except OSError:
        break
    if not data:
        break
    now_us = time.monotonic_ns() // 1000
    for b in data:
        log.write("%d %02x\n" % (now_us, b))
        if b == ord("!"):
            os.write(fd_out, b"R")
        elif b == ord("%"):
            view = memoryview(payload)
            while view:
                view = view[os.write(fd_out, view):]
