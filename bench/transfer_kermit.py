"""Kermit throughput at 115200 bps: ours sending to kermit -r, kermit -s sending to ours, and
C-Kermit kermit -s -> kermit -r over a line paced the same way, in one run. The data phase runs
from the sender's first D packet to the receiver's ACK of the Z packet (from the line's trace);
for ours also the whole call. Host CPU per byte of the file of ours, and of each kermit.

  transfer_kermit.py XFER_DRIVER PEERS_PY [SIZE]
  transfer_kermit.py cpu FILE CMD...   runs CMD and writes its CPU microseconds to FILE
"""
import os
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import time

from xfer_bench import arguments, Trace, median, received_whole, run_driver, run_side_by_side

PY = "/usr/bin/python3"
RATE = 115200
# Binary, quiet, names as they are (ckermit's default makes them capitals); set by main.
KERMIT = None


def packets(stream):
    """(offset, type, seq) of every packet in stream: the mark 0x01 starts each (it never
    stands inside one), then LEN, SEQ and TYPE."""
    found = []
    at = stream.find(b"\x01")
    while at >= 0 and at + 3 < len(stream):
        found.append((at, chr(stream[at + 3]), (stream[at + 2] - 32) & 63))
        at = stream.find(b"\x01", at + 1)
    return found


def span(trace_path, sender, receiver):
    """Seconds from the sender's first D packet to the receiver's ACK of the (last) Z packet,
    and the bytes the sender put on the line meanwhile, from a trace with whole chunks
    (PEERS_TRACE_ALL)."""
    trace = Trace(trace_path)
    sent = packets(trace.stream(sender))
    data = [p for p in sent if p[1] == "D"]
    zs = [p for p in sent if p[1] == "Z"]
    if not data or not zs:
        return float("inf"), 0
    z_seq = zs[-1][2]
    acks = [p for p in packets(trace.stream(receiver)) if p[1] == "Y" and p[2] == z_seq]
    if not acks:
        return float("inf"), 0
    t0, t1 = trace.time_at(sender, data[0][0]), trace.time_at(receiver, acks[-1][0])
    first, last = data[0][0], zs[-1][0]
    return t1 - t0, last - first


def timed(cpu_file, command):
    """command (a shell line) under this script's cpu mode, which writes its CPU to cpu_file."""
    return "%s %s cpu %s sh -c %s" % (PY, shlex.quote(os.path.abspath(__file__)),
                                        shlex.quote(cpu_file), shlex.quote(command))


def cpu_of(path):
    """The figure a cpu run wrote; it may come a moment after the line ended."""
    for _ in range(50):
        try:
            return int(open(path).read())
        except (OSError, ValueError):
            time.sleep(0.1)
    return None


def ours(driver, peers, work, action):
    trace = os.path.join(work, "trace.txt")
    peer_cpu = os.path.join(work, "peer_cpu")
    os.mkdir(os.path.join(work, "out"))
    if action == "send":
        peer = timed(peer_cpu, "cd out && exec %s -r" % KERMIT)
        args, cwd = ["psend", "K", "src.bin"], work
    else:
        peer = timed(peer_cpu, "exec %s -s ../src.bin" % KERMIT)
        args, cwd = ["preceive", "K"], os.path.join(work, "out")
    fields = run_driver(driver, args, cwd, RATE,
                        "exec:%s %s relay 1000000000 1 -- %s" % (PY, peers, peer),
                        PEERS_TRACE=trace, PEERS_TRACE_ALL="1")
    ok = fields.get("ok") == "1" and received_whole(work)
    seconds, line_bytes = span(trace, *(("pc", "peer") if action == "send" else ("peer", "pc")))
    return (ok, seconds, line_bytes, int(fields.get("elapsed_us", 0)) / 1e6,
            int(fields.get("cpu_us", 0)), cpu_of(peer_cpu))


def kermits(peers, work):
    trace = os.path.join(work, "trace.txt")
    os.mkdir(os.path.join(work, "out"))
    send_cpu, receive_cpu = os.path.join(work, "send_cpu"), os.path.join(work, "receive_cpu")
    env = dict(os.environ, PEERS_TRACE=trace, PEERS_TRACE_ALL="1")
    cmd = [PY, peers, "pair", str(RATE), "--"] + shlex.split(timed(send_cpu, "exec %s -s src.bin" % KERMIT)) + \
          ["--"] + shlex.split(timed(receive_cpu, "cd out && exec %s -r" % KERMIT))
    subprocess.run(cmd, cwd=work, env=env, capture_output=True)
    seconds, line_bytes = span(trace, "a", "b")
    return received_whole(work), seconds, line_bytes, None, cpu_of(send_cpu), cpu_of(receive_cpu)


def cpu_mode(argv):
    cpu_file, command = argv[0], argv[1:]
    # The line's end hangs up on the command's session: the figure is written all the same.
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    code = subprocess.call(command)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(cpu_file, "w") as f:
        f.write("%d\n" % int((usage.ru_utime + usage.ru_stime) * 1e6))
    sys.exit(code)


def main():
    if sys.argv[1] == "cpu":
        cpu_mode(sys.argv[2:])
    driver, peers, data, repeat = arguments()
    size = len(data)
    # (label, who, action, what the two CPU figures are)
    runs = [("ours send -> kermit -r   ", "ours", "send", ("ours", "kermit -r")),
            ("kermit -s -> ours receive", "ours", "receive", ("ours", "kermit -s")),
            ("kermit -s -> kermit -r   ", "kermits", None, ("kermit -s", "kermit -r"))]
    with tempfile.TemporaryDirectory(prefix="kermit_bench_") as top:
        global KERMIT
        ini = os.path.join(top, "kermit.ini")
        with open(ini, "w") as f:
            f.write("set file names literal\n")
        KERMIT = "kermit -i -q -y %s" % shlex.quote(ini)
        results_of = run_side_by_side(
            top, "", data, repeat, runs,
            lambda work, run: ours(driver, peers, work, run[2]) if run[1] == "ours"
            else kermits(peers, work))
        print("Kermit at %d bps, %d bytes, first D packet to the ACK of Z, medians of %d:"
              % (RATE, size, repeat))
        anchor = size / median([r[1] for r in results_of[runs[2][0]]])
        for label, who, _, cpu_names in runs:
            results = results_of[label]
            rate = size / median([r[1] for r in results])
            line_bytes = median([r[2] for r in results])
            line = "  %s  %6.3f s  %7.0f bytes/s  %.3f x kermit -> kermit  %.3f line bytes " \
                   "per file byte" % (label, size / rate, rate, rate / anchor, line_bytes / size)
            if results[0][3] is not None:
                line += "  whole call %6.3f s" % median([r[3] for r in results])
            for k, name in enumerate(cpu_names):
                cpus = [r[4 + k] for r in results if r[4 + k] is not None]
                if cpus:
                    line += "  CPU %s %.2f us/byte" % (name, median(cpus) / size)
            if not all(r[0] for r in results):
                line += "  (FAILED)"
            print(line)
        print("(kermit -> kermit over the pair relay, paced at the line rate with 2 ms of slack "
              "like a UART FIFO; ours over the emulated UART)")


if __name__ == "__main__":
    main()
