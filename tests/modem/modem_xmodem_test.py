"""XMODEM through the built-in modem and a telnet host: ostrel dials a phone-book entry whose
telnet server (this script) runs the far end on a raw pty, then downloads a file from lrzsz `sx`
and uploads one to python3-xmodem. Every byte value crosses the telnet stream both ways (0xFF
doubled, CR raw).

  modem_xmodem_test.py OSTREL
"""
import os
import pty
import random
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import tty

IAC, WILL, WONT, DO, DONT, SB, SE = 255, 251, 252, 253, 254, 250, 240


class TelnetHost:
    """Accepts one call and joins it to a command on a raw pty, speaking telnet on the socket."""

    def __init__(self, argv, cwd):
        self.argv, self.cwd = argv, cwd
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.negotiation = bytearray()  # every command the modem sent
        self.done = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            self.listener.settimeout(60)
            conn, _ = self.listener.accept()
            conn.sendall(bytes([IAC, WILL, 0, IAC, DO, 0, IAC, WILL, 3, IAC, DO, 3, IAC, DO, 24]))
            master, slave = pty.openpty()
            tty.setraw(slave)
            child = subprocess.Popen(self.argv, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                     cwd=self.cwd)
            os.close(slave)
            state, verb = 0, 0
            while True:
                ready, _, _ = select.select([conn, master], [], [], 1)
                if conn in ready:
                    data = conn.recv(4096)
                    if not data:
                        break
                    out = bytearray()
                    for b in data:
                        if state == 0:
                            if b == IAC:
                                state = 1
                            else:
                                out.append(b)
                        elif state == 1:
                            if b == IAC:
                                out.append(b)
                                state = 0
                            elif b in (WILL, WONT, DO, DONT):
                                verb, state = b, 2
                            elif b == SB:
                                state = 3
                            else:
                                self.negotiation += bytes([IAC, b])
                                state = 0
                        elif state == 2:
                            self.negotiation += bytes([IAC, verb, b])
                            state = 0
                        elif state == 3:
                            state = 4 if b == IAC else 3
                        else:
                            state = 0 if b == SE else 3
                    if out:
                        os.write(master, bytes(out))
                if master in ready:
                    try:
                        data = os.read(master, 4096)
                    except OSError:
                        data = b""
                    if not data:
                        break
                    conn.sendall(data.replace(b"\xff", b"\xff\xff"))
            child.wait(timeout=30)
            conn.close()
        finally:
            self.done.set()


def config_record(speed):
    init = b"AT S7=30 S0=0 V1 E1 Q1 X1m"
    body = struct.pack("<HHHB", 1, speed, 8, 1) + b"N" + bytes([len(init)]) + init
    return body + bytes(79 - len(body))


def run_ostrel(ostrel, work, host, keys):
    with open(os.path.join(work, "book"), "w") as f:
        f.write("# the telnet host of this test\n7000 127.0.0.1:%d telnet\n" % host.port)
    with open(os.path.join(work, "OSTREL.CFG"), "wb") as f:
        f.write(config_record(9600))
    with open(os.path.join(work, "keys"), "w") as f:
        f.write(keys)
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", PC_KEYS="keys",
               PC_SCREEN="screen", COM1="modem", PC_MODEM_PHONEBOOK=os.path.join(work, "book"))
    env.pop("PC_MODEM_LISTEN", None)
    proc = subprocess.run([ostrel], cwd=work, env=env, capture_output=True, timeout=180)
    screens = open(os.path.join(work, "screen"), encoding="utf-8").read()
    return proc.returncode, screens, proc.stderr.decode(errors="replace")


def padded(data):
    return data + b"\x1a" * ((-len(data)) % 128)


def main():
    ostrel = os.path.abspath(sys.argv[1])
    failures = []
    rng = random.Random(5)
    # Every byte value, with runs of 0xFF and CR NUL / CR LF pairs, then random bytes.
    data = bytes(range(256)) + b"\xff" * 40 + b"\r\x00\r\n\r" + bytes(rng.randrange(256) for _ in range(3000))

    with tempfile.TemporaryDirectory(prefix="modem_xmodem_") as work:
        with open(os.path.join(work, "remote.bin"), "wb") as f:
            f.write(data)
        host = TelnetHost(["sx", "-X", "remote.bin"], work)
        keys = ("<Esc>x<F2>T7000<Enter><wait 3000>"
                "<F4>XCGOT.BIN<Enter><wait 12000><snap><Enter><wait 500><F9>Y")
        code, screens, err = run_ostrel(ostrel, work, host, keys)
        host.done.wait(30)
        got = open(os.path.join(work, "GOT.BIN"), "rb").read() if os.path.exists(os.path.join(work, "GOT.BIN")) else b""
        if code != 0:
            failures.append("download: exit code %d %s" % (code, err))
        if "Success!  File transfer completed." not in screens:
            failures.append("download: no success message\n" + screens[:2100])
        if got != padded(data):
            failures.append("download: GOT.BIN differs (%d bytes, want %d)" % (len(got), len(padded(data))))
        neg = bytes(host.negotiation)
        for want, what in ((bytes([IAC, WONT, 24]), "WONT TERMINAL-TYPE"),
                           (bytes([IAC, WILL, 0]), "WILL BINARY"), (bytes([IAC, DO, 0]), "DO BINARY")):
            if want not in neg:
                failures.append("download: the modem did not send %s (%r)" % (what, neg))

    with tempfile.TemporaryDirectory(prefix="modem_xmodem_") as work:
        with open(os.path.join(work, "SEND.BIN"), "wb") as f:
            f.write(data)
        # python3-xmodem receives: lrzsz rx on a pty flushes its input after each ACK, which
        # costs it a timeout on many blocks; this receiver asks again every second.
        receiver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyx_receive.py")
        host = TelnetHost(["/usr/bin/python3", receiver, "received.bin"], work)
        keys = ("<Esc>x<F2>T7000<Enter><wait 3000>"
                "<F3>XSEND.BIN<Enter><wait 12000><snap><Enter><wait 500><F9>Y")
        code, screens, err = run_ostrel(ostrel, work, host, keys)
        host.done.wait(30)
        path = os.path.join(work, "received.bin")
        got = open(path, "rb").read() if os.path.exists(path) else b""
        if code != 0:
            failures.append("upload: exit code %d %s" % (code, err))
        if "Success!  File transfer completed." not in screens:
            failures.append("upload: no success message\n" + screens[:2100])
        if got != padded(data):
            failures.append("upload: received.bin differs (%d bytes, want %d)" % (len(got), len(padded(data))))

    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("ok: XMODEM both ways through a telnet entry of the modem")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
