"""Transfers between the driver (our XMODEM and capture over COM1) and real peers.

  peer_test.py DRIVER PEERS CASE SIZE RATE_BPS [SEED]

CASE: to-rx-crc, to-rx-sum, to-pyx-crc, to-pyx-sum (we send); from-sx-crc, from-sx-sum,
from-pyx-crc, from-pyx-sum (we receive); noisy-to-rx-crc, noisy-from-sx-crc, noisy-from-sx-sum
(a relay corrupts, drops or repeats one byte in 1000, both ways); shifted-from-sx-sum (a relay
repeats one data byte of the first block, which makes the block's last data byte stand where its
checksum is expected and match it: only the byte right behind the frame shows it is not one);
capture-honour, capture-ignore.

The family (XMODEM-1K and YMODEM through the driver's psend/preceive): to-rx-1k, from-sx-1k,
to-rb, from-sb (two files, One.BIN of SIZE bytes and two.bin of SIZE + 333, sizes kept
exactly; from-sb-g the same with our receiver asking for YMODEM-g), from-sb-paths (sb -f naming ../x and an absolute path: only the last components are
written, here); the same three with ckermit (to-kermit, from-kermit, from-kermit-paths, One.BIN
beginning with every byte value; ckermit offers a window of 30 packets and attribute packets;
to-kermit-7bit and from-kermit-7bit with ckermit's parity set, which makes it ask for the 8th-bit
prefix, and ` as its control prefix; to-kermit-plain and from-kermit-plain with ckermit's window
of one packet and no attribute packets); each also as noisy-CASE. A noisy case may fail, but then
clearly: every file it leaves is whole and right, and no temporary file stays behind.

stops: XMODEM-1K, YMODEM and ZMODEM transfers against lrzsz, Kermit against ckermit, cancelled
with Esc or five Ctrl-X, or cut by killing the peer (carrier loss), both ways (STOPS): each
reports failure at once, and a receive leaves no file. SIZE and RATE_BPS are not used (115200 bps).
"""
import os
import random
import shlex
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"


def expected(data):
    pad = (-len(data)) % 128
    return data + b"\x1a" * pad


def run_driver(driver, workdir, com1, args, rate, **settings):
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", COM1="exec:" + com1,
               XFER_RATE=str(rate))
    env.pop("PC_KEYS", None)
    env.pop("PC_SCREEN", None)
    env.update(settings)
    proc = subprocess.run([driver] + args, cwd=workdir, env=env, capture_output=True, text=True,
                          timeout=600)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    return proc.returncode


def make_data(size, seed, text=False):
    rng = random.Random(seed)
    if text:
        words = [b"line", b"serial", b"modem", b"capture", b"xon", b"xoff", b"data", b"text"]
        out = bytearray()
        n = 0
        while len(out) < size:
            n += 1
            out += b"%05d " % n + b" ".join(rng.choice(words) for _ in range(8)) + b"\r\n"
        return bytes(out[:size])
    return bytes(rng.randrange(256) for _ in range(size))


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def family(driver, work, case, base, size, rate, seed, relay):
    """The cases of the XMODEM-1K and YMODEM family; returns the driver's exit code."""
    noisy = case != base
    settings = {}
    if base == "from-sb-g":
        # Our receiver asks for YMODEM-g.
        settings["PC_YMODEM_G"] = "on"
        base = "from-sb"

    def in_folder(command):
        # The relay runs its command without a shell.
        return relay + "sh -c " + shlex.quote(command) if relay else command

    if base in ("to-rx-1k", "from-sx-1k"):
        data = make_data(size, seed)
        with open(os.path.join(work, "src.bin"), "wb") as f:
            f.write(data)
        if base == "to-rx-1k":
            rc = run_driver(driver, work, in_folder("rx -X -c got.bin"), ["psend", "1", "SRC.BIN"], rate)
            path = os.path.join(work, "got.bin")
        else:
            rc = run_driver(driver, work, in_folder("sx -k src.bin"), ["preceive", "1", "GOT.BIN"], rate)
            path = os.path.join(work, "GOT.BIN")
        want = {path: expected(data)}
    else:
        files = {"One.BIN": make_data(size, seed), "two.bin": make_data(size + 333, seed + 1)}
        kermit = "kermit" in base
        if kermit:
            # Every byte value, runs for the repeat counts, and the prefix characters.
            files["One.BIN"] = bytes(range(256)) + b"\0" * 100 + b"##&&~~" + bytes(range(255, -1, -1)) + files["One.BIN"]
            # Names as given (ckermit's default converts them to capitals), paths as given.
            ini = os.path.join(work, "kermit.ini")
            with open(ini, "w") as f:
                f.write("set file names literal\nset send pathnames absolute\n")
                if base.endswith("-7bit"):
                    # A 7-bit line: ckermit asks for the 8th-bit prefix; and a control prefix
                    # of its own choice.
                    f.write("set parity space\nset send control-prefix 96\n")
                    base = base[:-len("-7bit")]
                elif base.endswith("-plain"):
                    # One packet at a time, no A packets.
                    f.write("set window-size 1\nset attributes off\n")
                    base = base[:-len("-plain")]
            peer = "kermit -i -q -y %s " % shlex.quote(ini)
            base = {"to-kermit": "to-rb", "from-kermit": "from-sb", "from-kermit-paths": "from-sb-paths"}[base]
        src = os.path.join(work, "src")
        os.makedirs(os.path.join(src, "sub"))
        for name, data in files.items():
            with open(os.path.join(work if base == "to-rb" else src, name), "wb") as f:
                f.write(data)
        if base == "to-rb":
            os.mkdir(os.path.join(work, "got"))
            rc = run_driver(driver, work, in_folder("cd got && exec " + (peer + "-r" if kermit else "rb")),
                            ["psend", "K" if kermit else "Y", "*.BIN"], rate)
            want = {os.path.join(work, "got", n): d for n, d in files.items()}
        elif base == "from-sb":
            log = os.path.join(src, "session.log")
            rc = run_driver(driver, work, in_folder("cd src && exec " + (peer + "-s" if kermit else "sb -k") + " One.BIN two.bin"),
                            ["preceive", "K" if kermit else "Y"], rate, PC_SESSION_LOG=log, **settings)
            want = {os.path.join(work, n): d for n, d in files.items()}
            # One line a file in the session log.
            lines = [line.split(" ", 1)[1].rstrip("\n") for line in open(log)]
            if rc == 0 and lines != ["transfer %s receive %s: %d bytes, completed" % ("KERMIT" if kermit else "YMODEM", n, len(d))
                                     for n, d in files.items()]:
                fail("session log: %s" % lines)
        else:
            absolute = os.path.join(src, "Upper.Case")
            with open(absolute, "wb") as f:
                f.write(files["two.bin"])
            os.rename(os.path.join(src, "One.BIN"), os.path.join(src, "x"))
            if kermit:
                # ckermit names the absolute path it is given; ../x only as an as-name, for
                # one file a run.
                rc = run_driver(driver, work, in_folder("cd src/sub && exec " + peer + "-s " + shlex.quote(absolute)),
                                ["preceive", "K"], rate)
                if rc == 0:
                    rc = run_driver(driver, work, in_folder("cd src/sub && exec " + peer + "-s ../x -a ../x"),
                                    ["preceive", "K"], rate)
            else:
                rc = run_driver(driver, work, in_folder("cd src/sub && exec sb -f ../x " + shlex.quote(absolute)),
                                ["preceive", "Y"], rate)
            want = {os.path.join(work, "x"): files["One.BIN"],
                    os.path.join(work, "Upper.Case"): files["two.bin"]}
            if sorted(os.listdir(os.path.join(src, "sub"))) or sorted(os.listdir(src)) != ["Upper.Case", "sub", "two.bin", "x"]:
                fail("a received file went elsewhere than the current folder")
    if rc not in (0, 1):
        fail("driver exit code %d" % rc)
    if rc == 1 and not noisy:
        fail("transfer reported failure on a clean line")
    receiving = base.startswith("from-")
    for path, data in want.items():
        got = open(path, "rb").read() if os.path.exists(path) else None
        if rc == 0 and got != data:
            fail("reported success but %s differs (%s bytes, want %d)"
                 % (os.path.basename(path), None if got is None else len(got), len(data)))
        if rc == 1 and receiving and got is not None and got != data:
            fail("a failed receive left a wrong %s" % os.path.basename(path))
    if receiving:
        left = [n for n in os.listdir(work) if n.startswith(".")]
        if left:
            fail("temporary files left: %s" % left)
    if rc == 1:
        print("reported failure (noisy line)")
    return rc


# The stops: (protocol key, we send, how), how being the keys typed two seconds in (Esc, or
# Ctrl-X five times) or "cut" (the peer is killed then, and the line drops).
STOPS = (("1", False, "ctrl-x"), ("Y", False, "esc"), ("Y", True, "ctrl-x"), ("Y", False, "cut"),
         ("Y", True, "cut"), ("Z", False, "esc"), ("Z", True, "ctrl-x"), ("K", False, "esc"),
         ("K", True, "ctrl-x"), ("K", False, "cut"), ("K", True, "cut"))


def stops(driver, peers_cmd, work):
    """Each transfer of STOPS, of a file that takes about ten seconds, ends in failure soon after
    the stop, and a receive leaves nothing in its folder (no file, no temporary file)."""
    data = make_data(120000, 5)
    src = os.path.join(work, "src.bin")
    with open(src, "wb") as f:
        f.write(data)
    peers = {("1", False): "sx -k ../src.bin", ("Y", False): "sb -k ../src.bin",
             ("Z", False): "sz ../src.bin", ("Y", True): "rb", ("Z", True): "rz",
             ("K", False): "kermit -i -q -Y -s ../src.bin", ("K", True): "kermit -i -q -Y -r"}
    for i, (key, sending, how) in enumerate(STOPS):
        folder = os.path.join(work, str(i))
        os.mkdir(folder)
        peer = peers[(key, sending)]
        settings = {}
        if how == "cut":
            peer = "%s relay 0 1 cut-after-ms 2000 -- sh -c %s" % (peers_cmd, shlex.quote(peer))
        else:
            keys = os.path.join(work, "keys%d" % i)
            with open(keys, "w") as f:
                f.write("<wait 2000>" + ("<Esc>" if how == "esc" else "\x18" * 5) + "<wait 60000>")
            settings["PC_KEYS"] = keys
        args = ["psend", key, "../src.bin"] if sending else ["preceive", key, "GOT.BIN"]
        began = time.monotonic()
        rc = run_driver(driver, folder, peer, args, 115200, **settings)
        took = time.monotonic() - began
        what = "%s %s %s" % (key, "send" if sending else "receive", how)
        if rc != 1:
            fail("%s: driver exit code %d, want 1" % (what, rc))
        if took > 8:
            fail("%s: ended %.1f s after the start" % (what, took))
        if not sending and os.listdir(folder):
            fail("%s: left %s" % (what, os.listdir(folder)))


FAMILY = ("to-rx-1k", "from-sx-1k", "to-rb", "from-sb", "from-sb-g", "from-sb-paths", "to-kermit", "from-kermit",
          "from-kermit-paths", "to-kermit-7bit", "from-kermit-7bit", "to-kermit-plain",
          "from-kermit-plain")


def main():
    driver, peers, case, size, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    seed = int(sys.argv[6]) if len(sys.argv) > 6 else size
    peers_cmd = PYTHON + " " + shlex.quote(peers)
    with tempfile.TemporaryDirectory(prefix="xfer_") as work:
        noisy = case.startswith("noisy-")
        base = case[len("noisy-"):] if noisy else case
        relay = "%s relay 1000 %d -- " % (peers_cmd, seed) if noisy else ""
        if case == "stops":
            stops(driver, peers_cmd, work)
            print("ok", case)
            return
        if base in FAMILY:
            family(driver, work, case, base, size, rate, seed, relay)
            print("ok", case, size)
            return
        if base.startswith("capture-"):
            data = make_data(size, seed, text=True)
            with open(os.path.join(work, "text.txt"), "wb") as f:
                f.write(data)
            mode = base.split("-")[1]
            rc = run_driver(driver, work, "%s text text.txt %s" % (peers_cmd, mode), ["capture", "CAP.TXT"], rate)
            path = os.path.join(work, "CAP.TXT")
            if mode == "honour":
                if rc != 0:
                    fail("capture reported failure")
                got = open(path, "rb").read()
                want = expected(data + b"\x1a\x1a")
                if got != want:
                    fail("capture differs: %d bytes, want %d" % (len(got), len(want)))
            else:
                if rc != 1:
                    fail("capture of an XOFF-ignoring peer reported %d" % rc)
                if os.path.exists(path):
                    fail("the failed capture left its file")
            print("ok", case, size)
            return
        data = make_data(size, seed)
        if case == "shifted-from-sx-sum":
            # Block 1 zero but for data byte 10 (7) and byte 127 (14): with byte 10 doubled, the
            # sum of the first 127 data bytes read is 14, the byte that then stands in the
            # checksum's place. The relay doubles byte 3 + 10 of the block.
            first = bytearray(128)
            first[10], first[127] = 7, 14
            data = bytes(first) + data[128:]
            relay = "%s relay 1000000000 %d repeat-in-block 13 -- " % (peers_cmd, seed)
            base = "from-sx-sum"
        crc = base.endswith("-crc")
        if base.startswith("to-"):
            with open(os.path.join(work, "SEND.BIN"), "wb") as f:
                f.write(data)
            if base.startswith("to-rx"):
                peer = "rx -X %s got.bin" % ("-c" if crc else "")
            else:
                peer = "%s pyx-recv got.bin %s" % (peers_cmd, "crc" if crc else "sum")
            rc = run_driver(driver, work, relay + peer, ["send", "send.bin"], rate)
        else:
            with open(os.path.join(work, "src.bin"), "wb") as f:
                f.write(data)
            if base.startswith("from-sx"):
                peer = "sx -X src.bin"
            else:
                peer = "%s pyx-send src.bin" % peers_cmd
            rc = run_driver(driver, work, relay + peer, ["receive", "GOT.BIN", "crc" if crc else "sum"], rate)
        path = os.path.join(work, "got.bin" if base.startswith("to-") else "GOT.BIN")
        got = open(path, "rb").read() if os.path.exists(path) else None
        if rc == 0:
            if got != expected(data):
                fail("reported success but the file differs (%s bytes, want %d)"
                     % (None if got is None else len(got), len(expected(data))))
        elif rc == 1:
            if not noisy:
                fail("transfer reported failure on a clean line")
            if base.startswith("from-") and got is not None:
                fail("failed receive left its file")
            print("reported failure (noisy line)")
        else:
            fail("driver exit code %d" % rc)
        print("ok", case, size)


if __name__ == "__main__":
    main()
