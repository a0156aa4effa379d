"""XMODEM (CRC) receiver on standard input and output, with python3-xmodem: pyx_receive.py FILE.
Asks again every second until the sender starts."""
import os
import select
import sys

from xmodem import XMODEM


def getc(size, timeout=1):
    data = b""
    while len(data) < size:
        ready, _, _ = select.select([0], [], [], timeout)
        if not ready:
            return data or None
        chunk = os.read(0, size - len(data))
        if not chunk:
            return data or None
        data += chunk
    return data


def putc(data, timeout=1):
    os.write(1, data)
    return len(data)


with open(sys.argv[1], "wb") as f:
    sys.exit(0 if XMODEM(getc, putc).recv(f, crc_mode=1, timeout=1) else 1)
