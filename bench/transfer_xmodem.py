"""XMODEM throughput at 9600 and 115200 bps (RATES) as a share of the line's byte rate, ours in
both directions and both modes against lrzsz, and lrzsz sx -> rx over a line paced the same
way: the data phase (first block to the EOT, from the line's trace) and, for ours, the whole call
(start request to the end); host CPU per byte on the line of our side and of sx and rx (all
threads), and our wake-ups (voluntary context switches of all threads) per line byte.

  transfer_xmodem.py XFER_DRIVER PEERS_PY [SIZE]
"""
import os
import subprocess
import tempfile

from xfer_bench import arguments, median, run_driver, run_side_by_side

PY = "/usr/bin/python3"


def span(trace_path, sender, receiver):
    """Seconds from the sender's first block to its EOT (the data phase: the receiver's own
    wait before it answers the EOT, a second for rx, is not the transfer's speed). The EOT is
    what the sender says first after an ACK, where a block would start."""
    start = end = None
    after_ack = False
    for line in open(trace_path):
        t, who, _, head = line.split()[:4]
        if who == receiver and head.startswith("06"):
            after_ack = True
        elif who == sender:
            if head.startswith("01") and start is None:
                start = float(t)
            if after_ack and head.startswith("04") and start is not None and end is None:
                end = float(t)
            after_ack = False
    return end - start


def ours(driver, peers, work, action, mode, size, rate):
    trace = os.path.join(work, "trace.txt")
    if action == "send":
        peer = "rx -X %s got.bin" % ("-c" if mode == "crc" else "")
        args = ["send", "src.bin"]
    else:
        peer = "sx -X src.bin"
        args = ["receive", "GOT.BIN", mode]
    fields = run_driver(driver, args, work, rate, "exec:%s %s relay 0 1 -- %s" % (PY, peers, peer),
                        PEERS_TRACE=trace)
    got = open(os.path.join(work, "got.bin" if action == "send" else "GOT.BIN"), "rb").read()
    ok = fields.get("ok") == "1" and got[:size] == open(os.path.join(work, "src.bin"), "rb").read()
    sender, receiver = ("pc", "peer") if action == "send" else ("peer", "pc")
    return (ok, span(trace, sender, receiver), int(fields.get("elapsed_us", 0)) / 1e6,
            int(fields.get("cpu_us", 0)), int(fields.get("sleeps", 0)))


def children_cpu_us(path):
    """CPU of the children of a shell that ran "times > path" (its second line)."""
    try:
        user, system = open(path).read().splitlines()[1].split()
        return int((minutes_seconds(user) + minutes_seconds(system)) * 1e6)
    except (OSError, IndexError, ValueError):
        return None


def lrzsz(peers, work, mode, size, rate):
    trace = os.path.join(work, "trace.txt")
    env = dict(os.environ, PEERS_TRACE=trace)
    # sx and rx each under a shell that reports its CPU time.
    sx = "sx -X src.bin; times > sx_times.txt"
    rx = "rx -X %s got.bin; times > rx_times.txt" % ("-c" if mode == "crc" else "")
    cmd = [PY, peers, "pair", str(rate), "--", "sh", "-c", sx, "--", "sh", "-c", rx]
    subprocess.run(cmd, cwd=work, env=env, capture_output=True)
    got = open(os.path.join(work, "got.bin"), "rb").read()
    ok = got[:size] == open(os.path.join(work, "src.bin"), "rb").read()
    return (ok, span(trace, "a", "b"), None, children_cpu_us(os.path.join(work, "rx_times.txt")),
            None, children_cpu_us(os.path.join(work, "sx_times.txt")))


def minutes_seconds(text):
    """Seconds of a "1m2.5s" time as the shell's times prints it."""
    minutes, seconds = text.rstrip("s").split("m")
    return int(minutes) * 60 + float(seconds)


def measure(driver, peers, top, data, rate, repeat, runs):
    size = len(data)

    def run_one(work, run):
        _, who, action, mode = run
        if who == "ours":
            return ours(driver, peers, work, action, mode, size, rate)
        return lrzsz(peers, work, mode, size, rate)
    return run_side_by_side(top, "%d." % rate, data, repeat, runs, run_one)


def report(rate, size, repeat, runs, results_of):
    line_bps = rate / 10.0
    blocks = (size + 127) // 128
    bound = {"crc": 128 / 134, "sum": 128 / 133}
    print("XMODEM at %d bps, %d bytes (%d blocks), first block to EOT, medians of %d:"
          % (rate, size, blocks, repeat))
    for label, who, action, mode in runs:
        results = results_of[label]
        ok = all(r[0] for r in results)
        seconds = median([r[1] for r in results])
        share = size / seconds / line_bps
        line = "  %s  %6.2f s  %5.1f%% of line rate (bound %.1f%%)" % (
            label, seconds, 100 * share, 100 * bound[mode])
        # Bytes on the line: every block's frame and its answer.
        line_bytes = blocks * ((133 if mode == "crc" else 132) + 1)
        if results[0][2] is not None:
            elapsed = median([r[2] for r in results])
            line += "  whole call %6.2f s %5.1f%%" % (elapsed, 100 * size / elapsed / line_bps)
        cpu = []
        # A peer ended by the pair once the other side was done reports no CPU: left out.
        for field, name in ((3, "ours" if who == "ours" else "rx"), (5, "sx")):
            values = [r[field] for r in results if len(r) > field and r[field] is not None]
            if values:
                cpu.append("%.2f us (%s)" % (median(values) / line_bytes, name))
        if cpu:
            line += "  CPU per line byte " + ", ".join(cpu)
        if who == "ours":
            sleeps = median([r[4] for r in results])
            line += ", %.3f wake-ups per line byte" % (sleeps / line_bytes)
        if not ok:
            line += "  (FAILED)"
        print(line)


def main():
    driver, peers, data, repeat = arguments()
    size = len(data)
    rates = [int(r) for r in os.environ.get("RATES", "9600 115200").split()]
    wake_us = float(os.environ["WAKE_US"]) if os.environ.get("WAKE_US") else None
    runs = [("ours  send    -> rx -X -c", "ours", "send", "crc"),
            ("ours  send    -> rx -X   ", "ours", "send", "sum"),
            ("sx -X -> ours receive crc", "ours", "receive", "crc"),
            ("sx -X -> ours receive sum", "ours", "receive", "sum"),
            ("sx -X -> rx -X -c        ", "lrzsz", None, "crc"),
            ("sx -X -> rx -X           ", "lrzsz", None, "sum")]
    with tempfile.TemporaryDirectory(prefix="xfer_bench_") as top:
        for rate in rates:
            report(rate, size, repeat, runs, measure(driver, peers, top, data, rate, repeat, runs))
    if wake_us is not None:
        print("This host: one timed sleep and wake-up costs %.1f us of CPU (bench/wake_cost.cpp);"
              " a program that sleeps once per line byte spends that much per byte on it."
              % wake_us)
    if os.environ.get("PTY_WRITE_US"):
        write_us = float(os.environ["PTY_WRITE_US"])
        print("One 8-byte write to a pty costs %.1f us (wake_cost pty). Handing each byte over"
              " within 8 ms of its line time, a sender writes a 133-byte block at 9600 bps in at"
              " least 17 writes, a receiver answers it with one: sending costs at least"
              " %.1f us a line byte more than receiving there." % (write_us, write_us * 16 / 133))


if __name__ == "__main__":
    main()
