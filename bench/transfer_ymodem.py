"""YMODEM-1K throughput at 115200 bps: ours sending to lrzsz rb and receiving from sb (also as
YMODEM-g, PC_YMODEM_G=on), beside sb -> rb over a line paced the same way, one file of SIZE
bytes. The data phase runs from the receiver's request for the data to the sender's EOT (from
the line's trace); also the whole run (for ours the call, first request to the end of the
batch) and our host CPU.

  transfer_ymodem.py XFER_DRIVER PEERS_PY [SIZE]
"""
import os
import shlex
import subprocess
import tempfile
import time

from xfer_bench import arguments, median, run_driver, same

PY = "/usr/bin/python3"
RATE = 115200
LINE_BPS = RATE / 10.0


def data_phase(trace_path, sender, receiver, streaming=False):
    """Seconds from the receiver's request for the data (its C, or G, after the ACK of block 0)
    to the sender's EOT: what the sender says first after an ACK, where a block would start (a
    paced line cuts blocks into pieces, but a sender waits for each answer); when streaming (from
    sb's writes, which the relay passes whole), the EOT it writes alone."""
    start = end = None
    acked = after_ack = False
    for line in open(trace_path):
        t, who, _, head = line.split()[:4]
        if who == receiver:
            after_ack = head.startswith("06")
            if start is None:
                for byte in bytes.fromhex(head):
                    if byte == 0x06:
                        acked = True
                    elif byte in (0x43, 0x47) and acked:
                        start = float(t)
                        break
        elif who == sender:
            alone = streaming and line.split()[2] == "1"
            if start is not None and (after_ack or alone) and head.startswith("04"):
                end = float(t)
                break
            after_ack = False
    return None if start is None or end is None else end - start


def ours(driver, peers, work, action):
    trace = os.path.join(work, "trace.txt")
    streaming = action == "receive-g"
    if action == "send":
        peer = "cd got && exec rb"
        args = ["psend", "Y", "src/data.bin"]
    else:
        peer = "cd src && exec sb -k data.bin"
        args = ["preceive", "Y"]
    fields = run_driver(driver, args, work, RATE,
                        "exec:%s %s relay 0 1 -- sh -c %s" % (PY, peers, shlex.quote(peer)),
                        PEERS_TRACE=trace, **({"PC_YMODEM_G": "on"} if streaming else {}))
    got = os.path.join(work, "got" if action == "send" else "", "data.bin")
    ok = fields.get("ok") == "1" and same(got, os.path.join(work, "src", "data.bin"))
    return (ok, data_phase(trace, *(("pc", "peer") if action == "send" else ("peer", "pc")), streaming),
            int(fields.get("elapsed_us", 0)) / 1e6, int(fields.get("cpu_us", 0)))


def lrzsz(peers, work):
    trace = os.path.join(work, "trace.txt")
    env = dict(os.environ, PEERS_TRACE=trace)
    cmd = [PY, peers, "pair", str(RATE), "--", "sh", "-c", "cd src && exec sb -k data.bin",
           "--", "sh", "-c", "cd got && exec rb"]
    began = time.monotonic()
    subprocess.run(cmd, cwd=work, env=env, capture_output=True)
    whole = time.monotonic() - began
    ok = same(os.path.join(work, "got", "data.bin"), os.path.join(work, "src", "data.bin"))
    return ok, data_phase(trace, "a", "b"), whole, None


def main():
    driver, peers, data, repeat = arguments()
    size = len(data)
    runs = [("ours  YMODEM send -> rb       ", "send"),
            ("sb -k -> ours YMODEM receive  ", "receive"),
            ("sb -k -> ours YMODEM-g receive", "receive-g"),
            ("sb -k -> rb                   ", None)]
    results = {}
    with tempfile.TemporaryDirectory(prefix="ymodem_bench_") as top:
        # One run at a time: at this rate the host's scheduling is part of what is measured.
        for r in range(repeat):
            for i, (label, action) in enumerate(runs):
                work = os.path.join(top, "%d.%d" % (i, r))
                for sub in ("src", "got"):
                    os.makedirs(os.path.join(work, sub))
                with open(os.path.join(work, "src", "data.bin"), "wb") as f:
                    f.write(data)
                result = lrzsz(peers, work) if action is None else ours(driver, peers, work, action)
                results.setdefault(label, []).append(result)
    blocks = (size + 1023) // 1024
    print("YMODEM-1K at %d bps, %d bytes (%d blocks of 1K), medians of %d:" % (RATE, size, blocks, repeat))
    anchor = median([r[1] for r in results[runs[-1][0]]])
    for label, action in runs:
        rs = results[label]
        phase = median([r[1] for r in rs])
        whole = median([r[2] for r in rs])
        line = "  %s  data phase %s" % (label, "%.3f s %5.1f%% of line rate" % (
            phase, 100 * size / phase / LINE_BPS) if phase else "n/a")
        if anchor and phase:
            line += "  %.3f x sb -k -> rb" % (anchor / phase)
        line += "  whole %.2f s" % whole
        if rs[0][3] is not None:
            line += "  CPU %.1f ms per 64 KiB" % (median([r[3] for r in rs]) / 1000 * 65536 / size)
        if not all(r[0] for r in rs):
            line += "  (FAILED)"
        print(line)


if __name__ == "__main__":
    main()
