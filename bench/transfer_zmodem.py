"""ZMODEM throughput at 115200 bps: ours sending to rz, sz sending to ours, and lrzsz sz -> rz
over a line paced the same way, in one run. The data phase runs from the receiver's ZRPOS to
its ZRINIT after the ZEOF (from the line's trace); for ours also the whole call. Host CPU of
our side per byte of the file.

  transfer_zmodem.py XFER_DRIVER PEERS_PY [SIZE]
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

PY = "/usr/bin/python3"
RATE = 115200
LINE_BPS = RATE / 10.0
ZRPOS = b"**\x18B09"  # a hex ZRPOS header
ZRINIT = b"**\x18B01"  # a hex ZRINIT header


def span(trace_path, receiver, sender):
    """Seconds from the receiver's first ZRPOS to its next ZRINIT (it has the whole file), and
    the bytes the sender put on the line meanwhile, from a trace with whole chunks
    (PEERS_TRACE_ALL)."""
    stream, times, sent = bytearray(), [], []
    for line in open(trace_path):
        fields = line.split()
        if len(fields) == 4 and fields[1] == receiver:
            times.append((len(stream), float(fields[0])))
            stream += bytes.fromhex(fields[3])
        elif len(fields) >= 3 and fields[1] == sender:
            sent.append((float(fields[0]), int(fields[2])))

    def time_at(offset):
        return [t for at, t in times if at <= offset][-1]

    start = stream.find(ZRPOS)
    end = stream.find(ZRINIT, start) if start >= 0 else -1
    if end < 0:
        return float("inf"), 0
    t0, t1 = time_at(start), time_at(end)
    return t1 - t0, sum(n for t, n in sent if t0 <= t <= t1)


def ours(driver, peers, work, action):
    trace = os.path.join(work, "trace.txt")
    os.mkdir(os.path.join(work, "out"))
    if action == "send":
        peer, args, cwd, got = "sh -c 'cd out && rz'", ["psend", "Z", "src.bin"], work, "out/src.bin"
    else:
        peer, args, cwd, got = "sz ../src.bin", ["preceive", "Z"], os.path.join(work, "out"), "out/src.bin"
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", XFER_RATE=str(RATE),
               PEERS_TRACE=trace, PEERS_TRACE_ALL="1", COM1="exec:%s %s relay 0 1 -- %s" % (PY, peers, peer))
    env.pop("PC_KEYS", None)
    out = subprocess.run([driver] + args, cwd=cwd, env=env, capture_output=True, text=True).stdout
    fields = dict(f.split("=", 1) for f in out.split() if "=" in f)
    ok = fields.get("ok") == "1" and same(work, got)
    seconds, line_bytes = span(trace, *(("peer", "pc") if action == "send" else ("pc", "peer")))
    return (ok, seconds, line_bytes, int(fields.get("elapsed_us", 0)) / 1e6,
            int(fields.get("cpu_us", 0)))


def lrzsz(peers, work):
    trace = os.path.join(work, "trace.txt")
    os.mkdir(os.path.join(work, "out"))
    env = dict(os.environ, PEERS_TRACE=trace, PEERS_TRACE_ALL="1")
    cmd = [PY, peers, "pair", str(RATE), "--", "sz", "src.bin", "--", "sh", "-c", "cd out && rz"]
    subprocess.run(cmd, cwd=work, env=env, capture_output=True)
    seconds, line_bytes = span(trace, "b", "a")
    return same(work, "out/src.bin"), seconds, line_bytes, None, None


def same(work, got):
    try:
        return open(os.path.join(work, got), "rb").read() == open(os.path.join(work, "src.bin"), "rb").read()
    except OSError:
        return False


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    driver, peers = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 65536
    repeat = int(os.environ.get("REPEAT", "3"))
    rng = random.Random(1)
    data = bytes(rng.randrange(256) for _ in range(size))
    runs = [("ours send -> rz   ", "ours", "send"),
            ("sz -> ours receive", "ours", "receive"),
            ("sz -> rz          ", "lrzsz", None)]
    with tempfile.TemporaryDirectory(prefix="zmodem_bench_") as top:
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(len(runs) * repeat) as pool:
            for i, (label, who, action) in enumerate(runs):
                for r in range(repeat):
                    work = os.path.join(top, "%d.%d" % (i, r))
                    os.mkdir(work)
                    with open(os.path.join(work, "src.bin"), "wb") as f:
                        f.write(data)
                    if who == "ours":
                        job = pool.submit(ours, driver, peers, work, action)
                    else:
                        job = pool.submit(lrzsz, peers, work)
                    jobs.setdefault(label, []).append(job)
        print("ZMODEM at %d bps, %d bytes, ZRPOS to ZRINIT, medians of %d:" % (RATE, size, repeat))
        anchor = size / median([job.result()[1] for job in jobs[runs[2][0]]])
        for label, who, _ in runs:
            results = [job.result() for job in jobs[label]]
            rate = size / median([r[1] for r in results])
            line_bytes = median([r[2] for r in results])
            line = "  %s  %6.3f s  %7.0f bytes/s  %.3f x sz -> rz  line %5.1f%% busy, " \
                   "%.4f line bytes per file byte" % (
                       label, size / rate, rate, rate / anchor,
                       100 * line_bytes / (size / rate) / LINE_BPS, line_bytes / size)
            if results[0][3] is not None:
                elapsed = median([r[3] for r in results])
                cpu_us = median([r[4] for r in results])
                line += "  whole call %6.3f s, CPU %.2f us per byte" % (elapsed, cpu_us / size)
            if not all(r[0] for r in results):
                line += "  (FAILED)"
            print(line)
        print("(sz -> rz over the pair relay, paced at the line rate with 2 ms of slack like a "
              "UART FIFO; ours over the emulated UART)")


if __name__ == "__main__":
    main()
