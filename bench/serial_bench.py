"""Peer side of bench/serial_bench.sh: runs the probe on a pty line and prints the figures.

usage: serial_bench.py PROBE WORKDIR
"""
import os
import statistics
import subprocess
import sys
import termios
import threading
import time
import tty

PROBE, WORK = sys.argv[1], sys.argv[2]
SECONDS = float(os.environ.get("SECONDS_SERIAL", "10"))


def run(mode, *args, peer):
    link = os.path.join(WORK, "line-" + mode)
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", COM1="pty:" + link)
    proc = subprocess.Popen([PROBE, mode, *map(str, args)], cwd=WORK, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    while not os.path.exists(link):
        if proc.poll() is not None:
            raise SystemExit("probe ended early")
        time.sleep(0.01)
    fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    result = peer(fd, proc)
    out, _ = proc.communicate(timeout=SECONDS + 60)
    os.close(fd)
    return out, result


def figure(out, name):
    for line in out.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    raise SystemExit("no %s in: %s" % (name, out))


def hold(fd, proc):
    proc.wait(timeout=SECONDS + 60)


def flow_9600(fd, proc):
    """Writes about 1000 B/s (a little above the line rate) and reads everything."""
    stop = threading.Event()

    def writer():
        while not stop.is_set():
            try:
                os.write(fd, bytes(100))
            except OSError:
                return
            time.sleep(0.1)

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    got, first, last = 0, None, None
    while proc.poll() is None:
        try:
            n = len(os.read(fd, 65536))
        except OSError:
            break
        if not n:
            break
        last = time.monotonic()
        if first is None:
            first = last
        else:
            got += n
    stop.set()
    return got / (last - first) if first and last > first else 0.0


def latency_peer(count):
    def peer(fd, proc):
        assert proc.stdout.readline().strip() == "ready"
        lat = []
        for _ in range(count):
            time.sleep(0.01)
            t = time.monotonic_ns() // 1000
            os.write(fd, b"L")
            line = proc.stdout.readline().split()
            lat.append(int(line[1]) - t)
        return lat
    return peer


out, _ = run("idle", SECONDS, peer=hold)
idle = figure(out, "idle_cpu_percent")
print("idle installed port: %.3f%% of one core over %.0f s (goal below 0.5%%)" % (idle, SECONDS))

out, peer_Bps = run("load", SECONDS, peer=flow_9600)
print("9600 bps both ways: %.2f%% of one core; the far end received %.0f B/s, the program %.0f B/s"
      % (figure(out, "load_cpu_percent"), peer_Bps, figure(out, "received_Bps")))

out, lat = run("latency", 200, peer=latency_peer(200))
lat.sort()
char_us = 10 * 1e6 / 115200
print("pty byte to com_receive at 115200 bps (one character is %.0f us): median %d us, "
      "90%% %d us, 99%% %d us, max %d us" %
      (char_us, statistics.median(lat), lat[int(len(lat) * 0.9)], lat[int(len(lat) * 0.99)],
       lat[-1]))
