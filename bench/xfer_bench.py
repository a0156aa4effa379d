"""Shared by the transfer benchmarks (transfer_*.py): their arguments, runs of the transfer
driver, runs side by side, a line's trace, and the figures they take of them."""
import concurrent.futures
import os
import random
import subprocess
import sys


def arguments():
    """(XFER_DRIVER, PEERS_PY, the file's bytes, REPEAT) of a benchmark run as
    NAME.py XFER_DRIVER PEERS_PY [SIZE]: SIZE (default 65536) bytes of a fixed random file,
    REPEAT (default 3) runs of each kind."""
    driver, peers = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 65536
    rng = random.Random(1)
    return driver, peers, bytes(rng.randrange(256) for _ in range(size)), \
        int(os.environ.get("REPEAT", "3"))


def run_driver(driver, args, cwd, rate, com1, **env):
    """The transfer driver run with args in cwd, headless on the real clock at rate, COM1 the
    exec: line com1 (env: more settings): the key=value fields it printed."""
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", XFER_RATE=str(rate),
               COM1=com1, **env)
    env.pop("PC_KEYS", None)
    out = subprocess.run([driver] + args, cwd=cwd, env=env, capture_output=True, text=True).stdout
    return dict(f.split("=", 1) for f in out.split() if "=" in f)


def run_side_by_side(top, name, data, repeat, runs, run_one):
    """Every run of runs (tuples, the label first) repeat times, all at once (each needs little
    CPU; they only wait for the line), each in a folder of its own under top (name, then its
    run's index and the repeat's) that holds data as src.bin: the results of run_one(work, run),
    a list for each label."""
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(len(runs) * repeat) as pool:
        for i, run in enumerate(runs):
            for r in range(repeat):
                work = os.path.join(top, "%s%d.%d" % (name, i, r))
                os.mkdir(work)
                with open(os.path.join(work, "src.bin"), "wb") as f:
                    f.write(data)
                jobs.setdefault(run[0], []).append(pool.submit(run_one, work, run))
    return {label: [job.result() for job in js] for label, js in jobs.items()}


class Trace:
    """A line's trace as the relay and the pair of tests/transfer/peers.py write it, with whole
    chunks (PEERS_TRACE_ALL): for each side the bytes it put on the line, the offset in them and
    time of each chunk, and the time and length of each write."""

    def __init__(self, path):
        self.streams, self.times, self.writes = {}, {}, {}
        for line in open(path):
            fields = line.split()
            if len(fields) >= 3:
                self.writes.setdefault(fields[1], []).append((float(fields[0]), int(fields[2])))
            if len(fields) == 4:
                stream = self.streams.setdefault(fields[1], bytearray())
                self.times.setdefault(fields[1], []).append((len(stream), float(fields[0])))
                stream += bytes.fromhex(fields[3])

    def stream(self, who):
        return bytes(self.streams.get(who, b""))

    def time_at(self, who, offset):
        """When the byte at offset of who's stream went on the line."""
        return [t for at, t in self.times.get(who, []) if at <= offset][-1]


def same(a, b):
    """Whether the files a and b hold the same bytes (False when one cannot be read)."""
    try:
        return open(a, "rb").read() == open(b, "rb").read()
    except OSError:
        return False


def received_whole(work):
    """Whether work/out/src.bin, the file received, is work/src.bin, the file sent."""
    return same(os.path.join(work, "out", "src.bin"), os.path.join(work, "src.bin"))


def median(values):
    """The median of the values that are not None, or None when there are none."""
    values = sorted(v for v in values if v is not None)
    return values[len(values) // 2] if values else None
