"""ZMODEM throughput at 115200 bps: ours sending to rz, sz sending to ours, and lrzsz sz -> rz
over a line paced the same way, in one run. The data phase runs from the receiver's ZRPOS to
its ZRINIT after the ZEOF (from the line's trace); for ours also the whole call. Host CPU of
our side per byte of the file.

  transfer_zmodem.py XFER_DRIVER PEERS_PY [SIZE]
"""
import os
import subprocess
import tempfile

from xfer_bench import arguments, Trace, median, received_whole, run_driver, run_side_by_side

PY = "/usr/bin/python3"
RATE = 115200
LINE_BPS = RATE / 10.0
ZRPOS = b"**\x18B09"  # a hex ZRPOS header
ZRINIT = b"**\x18B01"  # a hex ZRINIT header


def span(trace_path, receiver, sender):
    """Seconds from the receiver's first ZRPOS to its next ZRINIT (it has the whole file), and
    the bytes the sender put on the line meanwhile."""
    trace = Trace(trace_path)
    stream = trace.stream(receiver)
    start = stream.find(ZRPOS)
    end = stream.find(ZRINIT, start) if start >= 0 else -1
    if end < 0:
        return float("inf"), 0
    t0, t1 = trace.time_at(receiver, start), trace.time_at(receiver, end)
    return t1 - t0, sum(n for t, n in trace.writes.get(sender, []) if t0 <= t <= t1)


def ours(driver, peers, work, action):
    trace = os.path.join(work, "trace.txt")
    os.mkdir(os.path.join(work, "out"))
    if action == "send":
        peer, args, cwd = "sh -c 'cd out && rz'", ["psend", "Z", "src.bin"], work
    else:
        peer, args, cwd = "sz ../src.bin", ["preceive", "Z"], os.path.join(work, "out")
    fields = run_driver(driver, args, cwd, RATE, "exec:%s %s relay 0 1 -- %s" % (PY, peers, peer),
                        PEERS_TRACE=trace, PEERS_TRACE_ALL="1")
    ok = fields.get("ok") == "1" and received_whole(work)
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
    return received_whole(work), seconds, line_bytes, None, None


def main():
    driver, peers, data, repeat = arguments()
    size = len(data)
    runs = [("ours send -> rz   ", "ours", "send"),
            ("sz -> ours receive", "ours", "receive"),
            ("sz -> rz          ", "lrzsz", None)]
    with tempfile.TemporaryDirectory(prefix="zmodem_bench_") as top:
        results_of = run_side_by_side(
            top, "", data, repeat, runs,
            lambda work, run: ours(driver, peers, work, run[2]) if run[1] == "ours"
            else lrzsz(peers, work))
        print("ZMODEM at %d bps, %d bytes, ZRPOS to ZRINIT, medians of %d:" % (RATE, size, repeat))
        anchor = size / median([r[1] for r in results_of[runs[2][0]]])
        for label, who, _ in runs:
            results = results_of[label]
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
