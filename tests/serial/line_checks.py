#!/usr/bin/python3
"""Whole-program checks of the serial line with real host parts: ptys, exec: children and TCP.

usage: line_checks.py PROBE CHECK   (CHECK names one function below; each runs in its own
temporary directory and prints ok/FAIL lines; the exit code is 0 when all held)
"""
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import termios
import tty

PROBE = sys.argv[1]
failures = []


def check(what, cond, detail=""):
    print(("ok: " if cond else "FAIL: ") + what + ("" if cond else " " + detail))
    if not cond:
        failures.append(what)


def peer_byte(i):
    return (i * 13 + 7) & 0xFF


def probe_byte(i):
    return (i * 31 + 1) & 0xFF


# An exec: line made 8-bit clean by its command, which then says so with one byte (the probe's
# "ready"): the line starts as a terminal line starts, with echo and line editing.
RAW = "exec:stty raw -echo; printf R; "


def start_probe(tmp, com1, *args):
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", COM1=com1)
    return subprocess.Popen([PROBE, *map(str, args)], cwd=tmp, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def open_link(link, proc, timeout_s=20):
    until = time.monotonic() + timeout_s
    while not os.path.exists(link):
        if proc.poll() is not None or time.monotonic() > until:
            raise RuntimeError("the pty link never appeared: " + proc.stderr.read())
        time.sleep(0.01)
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)  # no flush: the program may already be sending
    return fd


def pty_exchange(tmp, count, rate):
    """Both directions at once; returns (probe output, peer's receive rate in B/s)."""
    link = os.path.join(tmp, "line")
    proc = start_probe(tmp, "pty:" + link, "exchange", count, rate)
    fd = open_link(link, proc)
    data = bytes(peer_byte(i) for i in range(count))
    def write_all():
        view = memoryview(data)
        try:
            while view:
                n = os.write(fd, view[:4096])
                view = view[n:]
        except OSError:  # the program ended (or was ended) and closed its side
            pass

    writer = threading.Thread(target=write_all)
    writer.start()
    got = bytearray()
    first = last = None
    deadline = time.monotonic() + 300
    while len(got) < count and time.monotonic() < deadline:
        # A line that stops short is a failure within 30 s, not a read that blocks for ever.
        ready, _, _ = select.select([fd], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except OSError:  # the program ended and closed its side
            break
        if not chunk:
            break
        now = time.monotonic()
        if first is None:
            first = now
        last = now
        got += chunk
    if len(got) < count:
        proc.kill()  # a stalled line: end the probe so the writer sees its side close
    writer.join()
    expected = bytes(probe_byte(i) for i in range(count))
    check("peer received %d bytes complete and in order" % count, bytes(got) == expected,
          "(%d bytes, first difference at %s)" % (len(got), next(
              (i for i in range(min(len(got), count)) if got[i] != expected[i]), "end")))
    os.close(fd)  # hang up: the probe sees the carrier drop and ends
    out, err = proc.communicate(timeout=60)
    check("probe received %d bytes in order and saw the hang-up" % count,
          proc.returncode == 0 and ("received %d in order" % count) in out, out + err)
    check("path of the pty told on standard error", "COM1 is the pty /dev/pts/" in err, err)
    check("link removed at exit", not os.path.lexists(link))
    peer_rate = (len(got) - 1) / (last - first) if first is not None and last > first else 0
    return out, peer_rate


def probe_rate(out):
    for line in out.splitlines():
        if line.startswith("rx_rate_Bps "):
            return float(line.split()[1])
    return 0.0


def both_ways_115200(tmp):
    # 256 KiB each way at divisor 1 (com_set_speed(65535) programs it).
    pty_exchange(tmp, 256 * 1024, 65535)


def rate_9600(tmp):
    out, peer_rate = pty_exchange(tmp, 3000, 9600)
    rate = probe_rate(out)
    check("program receives at 960 B/s within 2%% (%.1f)" % rate, abs(rate - 960) <= 19.2)
    check("peer receives at 960 B/s within 2%% (%.1f)" % peer_rate, abs(peer_rate - 960) <= 19.2)


def exec_cat(tmp):
    proc = start_probe(tmp, RAW + "exec cat", "ready", "echo", 65535)
    out, err = proc.communicate(timeout=60)
    check("exec:cat echoes every byte value", proc.returncode == 0 and "echoed" in out, out + err)
    check("nothing of the child on standard error", err == "", err)


def exec_carrier_drop(tmp):
    proc = start_probe(tmp, RAW + "head -c 300; echo gone >&2", "ready", "drop", 300)
    out, err = proc.communicate(timeout=60)
    check("carrier drops when the command ends", proc.returncode == 0 and "dropped" in out,
          out + err)
    check("the command's standard error is kept off the screen", "gone" not in err, err)
    proc = start_probe(tmp, "exec:no-such-command-here", "carrier", 1)
    out, err = proc.communicate(timeout=60)
    check("a command that cannot run drops the carrier and is told on standard error",
          ("down 1" in out or "waiting for the carrier" in out)
          and "COM1 (exec:no-such-command-here): the shell could not run" in err,
          out + err)
    log = os.path.join(tmp, "child.log")
    env_log = dict(os.environ, PC_EXEC_LOG=log)
    proc = subprocess.Popen([PROBE, "ready", "drop", "10"], cwd=tmp, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True,
                            env=dict(env_log, PC_DISPLAY="headless",
                                     COM1=RAW + "head -c 10; echo gone >&2"))
    out, err = proc.communicate(timeout=60)
    check("PC_EXEC_LOG keeps the command's standard error",
          proc.returncode == 0 and open(log).read() == "gone\n", out + err)


def exec_rx_final_ack(tmp):
    """lrzsz's rx sends its last ACK and then flushes its terminal as it exits: the ACK must
    still arrive, every time."""
    answers = []
    for i in range(5):
        out_file = os.path.join(tmp, "got%d.bin" % i)
        proc = start_probe(tmp, "exec:rx -X got%d.bin" % i, "xsend", 2)
        out, err = proc.communicate(timeout=60)
        answers.append(out.strip())
        check("rx run %d: file written" % i, os.path.exists(out_file) and
              open(out_file, "rb").read() == bytes(probe_byte(b * 128 + j)
                                                   for b in (1, 2) for j in range(128)))
    check("the ACK of the EOT came back in all 5 runs",
          answers == ["eot answered 6"] * 5, str(answers))


def exec_child_ended_at_exit(tmp):
    pidfile = os.path.join(tmp, "pid")
    # The program ends while its command still runs: the command must be ended with it.
    proc = start_probe(tmp, "exec:echo $$ > %s; exec sleep 1000" % pidfile, "hold", 0.3)
    out, err = proc.communicate(timeout=60)
    check("program ran with the command", proc.returncode == 0 and "held" in out, out + err)
    pid = int(open(pidfile).read())
    alive = True
    for _ in range(100):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            alive = False
            break
        time.sleep(0.01)
    check("the command is ended when the program ends", not alive)


def probe_on_tcp(tmp, *args):
    """A loopback server, the probe dialled to it with args, and the accepted connection."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    proc = start_probe(tmp, "tcp:127.0.0.1:%d" % server.getsockname()[1], *args)
    server.settimeout(20)
    conn, _ = server.accept()
    return server, proc, conn


def tcp_echo(tmp):
    server, proc, conn = probe_on_tcp(tmp, "echo", 9600)
    total = 256 + len("hello, line\r\n")
    got = 0
    conn.settimeout(20)
    while got < total:
        chunk = conn.recv(4096)
        if not chunk:
            break
        conn.sendall(chunk)
        got += len(chunk)
    out, err = proc.communicate(timeout=60)
    conn.close()
    server.close()
    check("tcp: line carries every byte value both ways", proc.returncode == 0 and "echoed" in out,
          out + err)


def pty_carrier(tmp):
    link = os.path.join(tmp, "line")
    proc = start_probe(tmp, "pty:" + link, "carrier", 3)
    for i in range(3):
        fd = open_link(link, proc)
        line = proc.stdout.readline().strip()
        check("carrier comes when the far end opens the pty (%d)" % (i + 1), line == "up %d" % (i + 1), line)
        os.close(fd)
        line = proc.stdout.readline().strip()
        check("carrier goes when it closes it (%d)" % (i + 1), line == "down %d" % (i + 1), line)
    out, err = proc.communicate(timeout=30)
    check("probe ended well", proc.returncode == 0, out + err)


def device_line(tmp):
    """A pty's slave side stands in for a serial device (it cannot report modem lines)."""
    for suffix in ("", ",direct"):
        master, slave = os.openpty()
        path = os.ttyname(slave)
        proc = start_probe(tmp, path + suffix, "echo", 9600)
        total = 256 + len("hello, line\r\n")
        before = termios.tcgetattr(slave)
        got = 0
        attrs = None
        deadline = time.monotonic() + 30
        while got < total and time.monotonic() < deadline:
            chunk = os.read(master, 4096)
            if attrs is None:
                attrs = termios.tcgetattr(slave)  # the program is sending: set up by now
            os.write(master, chunk)
            got += len(chunk)
        out, err = proc.communicate(timeout=60)
        check("device line %s carries every byte value both ways" % (path + suffix),
              proc.returncode == 0 and "echoed" in out, out + err)
        check("device programmed to 9600 bps 8N1, raw",
              attrs[4] == termios.B9600 and attrs[2] & termios.CSIZE == termios.CS8
              and not attrs[2] & termios.PARENB and not attrs[3] & termios.ICANON, str(attrs))
        check("device settings put back at exit", termios.tcgetattr(slave) == before)
        os.close(master)
        os.close(slave)


def tcp_hangup(tmp):
    server, proc, conn = probe_on_tcp(tmp, "carrier", 1)
    line = proc.stdout.readline().strip()
    check("carrier while connected", line == "up 1", line)
    conn.close()
    line = proc.stdout.readline().strip()
    check("carrier drops when the far end closes", line == "down 1", line)
    out, err = proc.communicate(timeout=30)
    server.close()
    check("probe ended well", proc.returncode == 0, out + err)


def last_bytes_before_carrier(tmp):
    """What a far end sends just before it goes (an answer, then exit or close) arrives before
    the carrier falls; a far end that wrote far ahead of the line is cut off where the line is."""
    def tail(com1, rate):
        proc = start_probe(tmp, com1, "tail", rate)
        out, err = proc.communicate(timeout=60)
        words = out.strip().split()
        if proc.returncode != 0 or len(words) < 4 or words[:3] != ["before", "the", "drop"]:
            return None, out + err
        return int(words[3].rstrip(":")), words[4:]

    for com1, rate, want in [
            ("exec:sleep 0.5; printf '\\006'", 65535, ["06"]),
            ("exec:sleep 0.5; printf ABC", 300, ["41", "42", "43"])]:
        count, got = tail(com1, rate)
        check("%s at %d bps: all before the carrier falls" % (com1, rate),
              count == len(want) and got == want, "%s %s" % (count, got))

    count, got = tail("exec:sleep 0.5; head -c 100000 /dev/zero", 9600)
    check("a far end 100000 bytes ahead of the line is cut off near where the line is",
          count is not None and 16 <= count < 1000, "%s %s" % (count, got))

    server, proc, conn = probe_on_tcp(tmp, "tail", 9600)
    time.sleep(0.5)
    conn.sendall(b"BYE")
    conn.close()
    out, err = proc.communicate(timeout=30)
    server.close()
    check("tcp: the far end's last bytes before it closed arrive first",
          out.strip() == "before the drop 3: 42 59 45", out + err)


def tcp_refused(tmp):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    port = server.getsockname()[1]
    server.close()  # nobody listens there now
    proc = start_probe(tmp, "tcp:127.0.0.1:%d" % port, "hold", 0)
    out, err = proc.communicate(timeout=60)
    check("no carrier without a connection", "timed out waiting for the carrier" in out, out)
    check("the failed connection is told on standard error",
          ("COM1 (tcp:127.0.0.1:%d) cannot connect: Connection refused" % port) in err, err)


def tcp_settings(tmp):
    """tcp: values: bad ones stop the program before the screen starts, naming the port and the
    reason; good ones (names, addresses, bracketed addresses) reach a listening host."""
    bad = [
        ("tcp:127.0.0.1:99999", '"99999" is not a port (1 to 65535)'),
        ("tcp:127.0.0.1:0", '"0" is not a port (1 to 65535)'),
        ("tcp:127.0.0.1:", '"" is not a port'),
        ("tcp:127.0.0.1:23x", '"23x" is not a port'),
        ("tcp:::1:2323", "an IPv6 address is written in brackets"),
        ("tcp:[::1:2323", "expected [ADDRESS]:PORT"),
        ("tcp:[::1]2323", "expected [ADDRESS]:PORT"),
        ("tcp::2323", '"" is not a host name or address'),
        ("tcp:bad host:2323", '"bad host" is not a host name or address'),
    ]
    for setting, message in bad:
        proc = start_probe(tmp, setting, "hold", 0)
        out, err = proc.communicate(timeout=30)
        check("COM1=%s refused: %s" % (setting, message),
              proc.returncode == 1 and ("COM1=%s: " % setting) in err and message in err
              and err.count("\n") == 1, err)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    port = server.getsockname()[1]
    # "localhost" may name ::1 first, where nobody listens: the next address is tried.
    for setting in ["tcp:127.0.0.1:%d", "tcp:[127.0.0.1]:%d", "tcp:localhost:%d"]:
        setting = setting % port
        proc = start_probe(tmp, setting, "hold", 0)
        server.settimeout(20)
        try:
            peer, _ = server.accept()
        except socket.timeout:
            peer = None
        out, err = proc.communicate(timeout=30)
        if peer:
            peer.close()
        check("COM1=%s connects" % setting,
              peer is not None and proc.returncode == 0 and "held" in out, out + err)
    server.close()


def bad_settings(tmp):
    regular = os.path.join(tmp, "file")
    open(regular, "w").write("keep me")
    cases = [
        ("bogus", "not a line setting"),
        ("tcp:nohostport", "HOST:PORT"),
        ("exec:", "needs a command"),
        ("/nonexistent/ttyS9", "cannot open /nonexistent/ttyS9"),
        ("/dev/null", "is not a serial device"),
        ("pty:" + regular, "not a symbolic link"),
    ]
    for setting, message in cases:
        proc = start_probe(tmp, setting, "echo", 9600)
        out, err = proc.communicate(timeout=30)
        check("COM1=%s refused with a clear reason" % setting,
              proc.returncode == 1 and message in err and "COM1=" in err, err)
    check("a file in the way of the link is left alone", open(regular).read() == "keep me")
    env = dict(os.environ, PC_DISPLAY="headless", COM1="none")
    proc = subprocess.run([PROBE, "echo", "9600"], cwd=tmp, env=env, capture_output=True,
                          text=True, timeout=30)
    check("COM1=none: no UART answers (install gives 2)", "com_install gave 2" in proc.stdout,
          proc.stdout + proc.stderr)


def main():
    name = sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        globals()[name](tmp)
    sys.exit(1 if failures else 0)


main()
