"""Peers for the transfer tests, run on the far end of an exec: line (stdin/stdout are a raw pty).

  peers.py pyx-send FILE              python3-xmodem sends FILE
  peers.py pyx-recv FILE crc|sum      python3-xmodem receives into FILE
  peers.py text FILE honour|ignore    sends FILE as text at about the line rate, honouring
                                      XON/XOFF or not, then two Ctrl-Z, then one byte after XON
  peers.py relay RATE SEED [repeat-in-block N] [cut-after-ms N] -- CMD...
                                      runs CMD on its own pty and passes bytes both ways,
                                      corrupting, dropping or repeating one in RATE (0:
                                      none, bytes pass untouched); with
                                      repeat-in-block, byte N of the first block going to the
                                      PC (its SOH is byte 0) is also sent twice; with
                                      cut-after-ms, CMD is killed (SIGKILL) N ms after the
                                      first byte passed, and the line ends
  peers.py pair BPS -- CMD_A -- CMD_B runs two commands on their own ptys, joined by a line
                                      paced at BPS (8N1) both ways

With PEERS_TRACE=FILE the relay and the pair write one line per chunk passed on:
"SECONDS FROM LENGTH HEX..." (FROM: pc/peer for the relay, a/b for the pair); HEX is the
chunk's first 8 bytes, or all of it with PEERS_TRACE_ALL=1.
"""
import collections
import os
import pty
import random
import select
import signal
import sys
import termios
import time
import tty


def raw_stdio():
    for fd in (0, 1):
        try:
            tty.setraw(fd, termios.TCSANOW)
        except termios.error:
            pass


def getc_factory(fd):
    def getc(size, timeout=1):
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < size:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(fd, size - len(data))
            if not chunk:
                return None
            data += chunk
        return data
    return getc


def putc_factory(fd):
    def putc(data, timeout=1):
        os.write(fd, data)
        return len(data)
    return putc


def pyx(mode, name, crc):
    import xmodem
    raw_stdio()
    modem = xmodem.XMODEM(getc_factory(0), putc_factory(1))
    if mode == "send":
        with open(name, "rb") as stream:
            ok = modem.send(stream, retry=60)
    else:
        with open(name, "wb") as stream:
            ok = modem.recv(stream, crc_mode=1 if crc else 0, retry=60) is not None
    time.sleep(0.5)
    sys.exit(0 if ok else 1)


def text(name, honour, rate_bps=9600):
    raw_stdio()
    with open(name, "rb") as f:
        data = f.read() + b"\x1a\x1a"
    chunk_time = 8 * 10.0 / rate_bps
    paused = False
    sent = 0
    while sent < len(data):
        ready, _, _ = select.select([0], [], [], 0)
        if ready:
            for b in os.read(0, 256):
                if b == 0x13:
                    paused = True
                elif b == 0x11:
                    paused = False
        if paused and honour:
            time.sleep(0.002)
            continue
        chunk = data[sent:sent + 8]
        os.write(1, chunk)
        sent += len(chunk)
        time.sleep(chunk_time)
    # The capture answers the end with XON and waits for input: give it one byte.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        ready, _, _ = select.select([0], [], [], 0.5)
        if ready and b"\x11" in os.read(0, 256):
            os.write(1, b".")
            break
    time.sleep(1)


def trace_head():
    return None if os.environ.get("PEERS_TRACE_ALL") else 8


def relay(rate, seed, command, repeat_at=None, cut_after_ms=None):
    raw_stdio()
    head = trace_head()
    rng = random.Random(seed)
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    tty.setraw(master, termios.TCSANOW)
    log = []
    trace = open(os.environ["PEERS_TRACE"], "w") if os.environ.get("PEERS_TRACE") else None
    t0 = time.monotonic()

    block_at = [None]  # bytes to the PC since the first SOH

    def mangle(data, direction):
        if not rate and repeat_at is None:
            return data
        out = bytearray()
        for b in data:
            if direction == "to-pc" and repeat_at is not None:
                if block_at[0] is None and b == 0x01:
                    block_at[0] = 0
                if block_at[0] == repeat_at:
                    out.append(b)
                if block_at[0] is not None:
                    block_at[0] += 1
            if rate and rng.randrange(rate) == 0:
                kind = rng.choice(("corrupt", "drop", "repeat"))
                log.append((direction, kind))
                if trace:
                    trace.write("%.3f fault %s %s %02x\n" % (time.monotonic() - t0, direction, kind, b))
                if kind == "corrupt":
                    out.append(b ^ rng.randrange(1, 256))
                elif kind == "repeat":
                    out += bytes((b, b))
                continue
            out.append(b)
        return bytes(out)

    first_at = None
    open_fds = {0, master}
    while open_fds:
        now = time.monotonic()
        if cut_after_ms is not None and first_at is not None and now >= first_at + cut_after_ms / 1000:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            sys.stderr.write("relay: cut after %d ms\n" % cut_after_ms)
            sys.exit(0)
        wait = 0.5 if first_at is None or cut_after_ms is None else \
            max(0.0, min(0.5, first_at + cut_after_ms / 1000 - now))
        ready, _, _ = select.select(list(open_fds), [], [], wait)
        if not ready:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            continue
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                open_fds.discard(fd)
                if fd == master:
                    open_fds.clear()
                continue
            came = time.monotonic()
            if first_at is None:
                first_at = came
            # Passed on first, traced after: the trace costs the line no time.
            if fd == 0:
                os.write(master, mangle(data, "to-peer"))
            else:
                os.write(1, mangle(data, "to-pc"))
            if trace:
                trace.write("%.4f %s %d %s\n" % (came - t0, "pc" if fd == 0 else "peer",
                                                 len(data), data[:head].hex()))
                trace.flush()
    _, status = os.waitpid(pid, 0)
    sys.stderr.write("relay faults: %s\n" % log)
    sys.exit(os.waitstatus_to_exitcode(status))


def pair(rate_bps, command_a, command_b):
    head = trace_head()
    byte_time = 10.0 / rate_bps
    # A pass of this loop that comes late sends the bytes it owes, up to 2 ms of them (as a
    # UART's FIFO would have), so the line keeps its rate despite Python's wake-up delays.
    slack = max(byte_time, 0.002)
    trace = open(os.environ["PEERS_TRACE"], "w") if os.environ.get("PEERS_TRACE") else None
    t0 = time.monotonic()
    sides = {}
    for name, command in (("a", command_a), ("b", command_b)):
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp(command[0], command)
        tty.setraw(fd, termios.TCSANOW)
        sides[name] = {"pid": pid, "fd": fd, "queue": collections.deque(), "free_at": 0.0}
    other = {"a": "b", "b": "a"}
    alive = set(sides)
    ended_at = None
    while alive:
        now = time.monotonic()
        # When one side has ended, the other gets two seconds to finish, as on a hang-up.
        if len(alive) < 2:
            ended_at = ended_at or now
            if now - ended_at > 2:
                for name in alive:
                    os.kill(sides[name]["pid"], signal.SIGTERM)
                break
        # Bytes leave each direction of the line one character time apart.
        for name in ("a", "b"):
            side = sides[name]
            out = bytearray()
            while side["queue"] and side["free_at"] <= now:
                out.append(side["queue"].popleft())
                side["free_at"] = max(side["free_at"], now - slack) + byte_time
            if out and other[name] in alive:
                if trace:
                    trace.write("%.4f %s %d %s\n" % (now - t0, name, len(out), bytes(out[:head]).hex()))
                try:
                    os.write(sides[other[name]]["fd"], bytes(out))
                except OSError:
                    pass
        due = [s["free_at"] for s in sides.values() if s["queue"]]
        timeout = max(0.0, min(due) - time.monotonic()) if due else 0.2
        ready, _, _ = select.select([sides[n]["fd"] for n in alive], [], [], timeout)
        for name in list(alive):
            side = sides[name]
            if side["fd"] in ready:
                try:
                    data = os.read(side["fd"], 4096)
                except OSError:
                    data = b""
                if not data:
                    alive.discard(name)
                    continue
                if not side["queue"]:
                    side["free_at"] = max(side["free_at"], time.monotonic())
                side["queue"].extend(data)
        for name in list(alive):
            done, _ = os.waitpid(sides[name]["pid"], os.WNOHANG)
            if done:
                alive.discard(name)
                sides[name]["pid"] = None
    for side in sides.values():
        if side["pid"]:
            os.waitpid(side["pid"], 0)


def main(argv):
    what = argv[1]
    if what == "pyx-send":
        pyx("send", argv[2], False)
    elif what == "pyx-recv":
        pyx("recv", argv[2], argv[3] == "crc")
    elif what == "text":
        text(argv[2], argv[3] == "honour")
    elif what == "relay":
        split = argv.index("--")
        options = dict(zip(argv[4:split:2], (int(v) for v in argv[5:split:2])))
        relay(int(argv[2]), int(argv[3]), argv[split + 1:], options.get("repeat-in-block"),
              options.get("cut-after-ms"))
    elif what == "pair":
        first = argv.index("--")
        second = argv.index("--", first + 1)
        pair(int(argv[2]), argv[first + 1:second], argv[second + 1:])
    else:
        sys.exit("unknown peer " + what)


if __name__ == "__main__":
    main(sys.argv)
