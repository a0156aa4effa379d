#!/usr/bin/python3
"""The far end of a serial line for ostrel's tests (run through COM1=exec:...), on a line it
first makes 8-bit clean (raw mode, as stty raw -echo).

Logs every byte that arrives, one line "MICROSECONDS HEX" per byte, to the file named by the
first argument. A few trigger bytes make it answer, so tests can exercise the receive side:
  '!'  sends "R\\rS"            (a carriage return for the LF-after-CR-received switch)
  '?'  sends "A\\0B"            (a NUL between two letters)
  '#'  sends every byte value from 1 to 255
  '$'  sends host-terminal control sequences (clear screen, window title, colour) and "END"
  '&'  sends "LATE" one second later
  '%'  sends ESC [ 5 ; 10 H ESC [ 6 n (cursor to row 5, column 10, then a position request)
  '*'  sends "a\nb\r\nc\rd\n" (line ends of every kind, for the line-ending maps)
With --echo every byte is also sent back.
"""
import os
import sys
import termios
import time
import tty

out = open(sys.argv[1], "a", buffering=1)
echo = "--echo" in sys.argv[2:]
answers = {ord("!"): b"R\rS", ord("?"): b"A\x00B", ord("#"): bytes(range(1, 256)),
           ord("$"): b"\x1b[2J\x1b[H\x1b]2;taken\x07\x1b[41m\x9b2J\x1bcEND",
           ord("%"): b"\x1b[5;10H\x1b[6n", ord("*"): b"a\nb\r\nc\rd\n"}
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
        out.write("%d %02x\n" % (now_us, b))
        if b == ord("&"):
            time.sleep(1)
            os.write(fd_out, b"LATE")
        reply = answers.get(b, b"")
        if echo:
            reply = bytes([b]) + reply
        if reply:
            os.write(fd_out, reply)
