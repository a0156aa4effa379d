"""ZMODEM between the driver (our sender and receiver over COM1) and Debian's lrzsz sz/rz.

  zmodem_peer_test.py DRIVER PEERS CASE [SEED]

CASE:
  to-rz        we send files of several sizes (and one of bytes that need escaping) to rz, plain
               and with rz -e (escape every control character) and rz --errors (CRC errors)
  from-sz      sz sends them to us: plain, -o (CRC-16), -e (ZSINIT, escape all), -8 (8K blocks)
  noisy-to-rz, noisy-from-sz
               a relay corrupts, drops or repeats one byte in 1000 both ways: the file arrives
               byte for byte, or the transfer reports failure (and our receiver leaves no file)
  two-files    two files in one batch each way, sizes kept exactly
  names        a sender naming ../x or /etc/passwd writes only x or passwd here, in the case
               sent; an existing file is replaced only when allowed
  resume-to-rz, resume-from-sz
               the far end is killed half-way; the next transfer, asking to resume, starts
               where the kept part ends and completes the file
"""
import os
import random
import re
import shlex
import subprocess
import sys
import tempfile

PYTHON = "/usr/bin/python3"
RATE = 115200


def run_driver(driver, cwd, com1, args, env_extra=None, keys=None):
    """Runs the driver; returns its exit code and where the (last) file began."""
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", COM1="exec:" + com1,
               XFER_RATE=str(RATE), XFER_SETTLE_MS="200")
    for name in ("PC_KEYS", "PC_SCREEN", "PC_TRANSFER_RESUME"):
        env.pop(name, None)
    if keys is not None:
        path = os.path.join(tempfile.mkdtemp(prefix="zkeys_"), "keys")
        with open(path, "w") as f:
            f.write(keys)
        env["PC_KEYS"] = path
    env.update(env_extra or {})
    proc = subprocess.run([driver] + args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=300)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    start = re.search(r"resumed_from=(\d+)", proc.stdout)
    return proc.returncode, int(start.group(1)) if start else None


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def random_bytes(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


def escape_bytes():
    # Every byte the sender escapes, in runs and after '@', and CAN runs that must not cancel.
    special = b"\x18\x10\x90\x11\x91\x13\x93\xff\x7f\x0d\x8d@\r@\x8d**\x18B00"
    return special * 40 + b"\x18" * 20 + bytes(range(256)) * 4


def data_sets(seed, big):
    sets = [("empty.bin", b""), ("one.bin", b"\x18"), ("k1.bin", random_bytes(1024, seed)),
            ("odd.bin", random_bytes(5001, seed + 1)), ("esc.bin", escape_bytes())]
    if big:
        sets.append(("big.bin", random_bytes(65536, seed + 2)))
    return sets


def fresh(work, name):
    path = os.path.join(work, name)
    os.makedirs(path)
    return path


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


def to_rz(driver, work, seed):
    for flags in ("", "-e", "--errors 3000"):
        for name, data in data_sets(seed, flags == ""):
            out = fresh(work, "out%s-%s" % (flags.replace(" ", ""), name))
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            rc, _ = run_driver(driver, work, "cd %s && rz %s" % (shlex.quote(out), flags),
                               ["psend", "Z", name])
            if rc != 0:
                fail("send of %s to rz %s reported %d" % (name, flags, rc))
            got = open(os.path.join(out, name), "rb").read()
            if got != data:
                fail("rz %s got %d bytes of %s, want %d" % (flags, len(got), name, len(data)))


def from_sz(driver, work, seed):
    for flags in ("", "-o", "-e", "-8"):
        for name, data in data_sets(seed, flags in ("", "-8")):
            src = os.path.join(work, name)
            with open(src, "wb") as f:
                f.write(data)
            into = fresh(work, "in%s-%s" % (flags, name))
            rc, _ = run_driver(driver, into, "sz %s %s" % (flags, shlex.quote(src)), ["preceive", "Z"])
            if rc != 0:
                fail("receive of %s from sz %s reported %d" % (name, flags, rc))
            got = open(os.path.join(into, name), "rb").read()
            if got != data:
                fail("sz %s: got %d bytes of %s, want %d" % (flags, len(got), name, len(data)))
            if leftovers(into, [name]):
                fail("left beside the file: %s" % leftovers(into, [name]))


def noisy(driver, peers, work, seed, towards_rz):
    relay = "%s %s relay 1000 %d -- " % (PYTHON, shlex.quote(peers), seed)
    data = random_bytes(16384, seed)
    src = os.path.join(work, "noise.bin")
    with open(src, "wb") as f:
        f.write(data)
    if towards_rz:
        out = fresh(work, "out")
        rc, _ = run_driver(driver, work, relay + "sh -c 'cd out && rz'", ["psend", "Z", "noise.bin"])
        path = os.path.join(out, "noise.bin")
    else:
        out = fresh(work, "in")
        rc, _ = run_driver(driver, out, relay + "sz " + shlex.quote(src), ["preceive", "Z"])
        path = os.path.join(out, "noise.bin")
        if rc != 0 and os.listdir(out):
            fail("failed receive left %s" % os.listdir(out))
    if rc == 0:
        got = open(path, "rb").read() if os.path.exists(path) else None
        if got != data:
            fail("reported success but the file differs")
    elif rc == 1:
        print("reported failure (noisy line)")
    else:
        fail("driver exit code %d" % rc)


def names(driver, work):
    peer = fresh(work, "peer")
    sub = fresh(peer, "sub")
    into = fresh(work, "recv")
    data = random_bytes(3000, 7)
    with open(os.path.join(peer, "MixedCase.Bin"), "wb") as f:
        f.write(data)
    log = os.path.join(work, "session.log")
    rc, _ = run_driver(driver, into, "cd %s && sz -f ../MixedCase.Bin" % shlex.quote(sub),
                       ["preceive", "Z"], {"PC_SESSION_LOG": log})
    lines = [line.split(" ", 1)[1].rstrip("\n") for line in open(log)] if os.path.exists(log) else []
    if lines != ["transfer ZMODEM receive MixedCase.Bin: 3000 bytes, completed"]:
        fail("session log: %s" % lines)
    if rc != 0 or os.listdir(into) != ["MixedCase.Bin"]:
        fail("../MixedCase.Bin: rc %d, folder %s" % (rc, os.listdir(into)))
    if open(os.path.join(into, "MixedCase.Bin"), "rb").read() != data:
        fail("../MixedCase.Bin arrived wrong")
    if os.path.exists(os.path.join(work, "MixedCase.Bin")):
        fail("../MixedCase.Bin was written outside the folder")
    passwd = open("/etc/passwd", "rb").read()
    rc, _ = run_driver(driver, into, "sz -f /etc/passwd", ["preceive", "Z"])
    if rc != 0 or open(os.path.join(into, "passwd"), "rb").read() != passwd:
        fail("/etc/passwd did not arrive as passwd (rc %d)" % rc)
    # An existing file: the overwrite question; N skips it (the transfer then reports that not
    # everything came), Y replaces it. The answer is typed once the question is up; the wait
    # after it keeps the key script from ending the run while the file comes.
    with open(os.path.join(into, "passwd"), "wb") as f:
        f.write(b"old")
    rc, _ = run_driver(driver, into, "sz -f /etc/passwd", ["preceive", "Z"], keys="<wait 3000>n<wait 60000>")
    if rc != 1 or open(os.path.join(into, "passwd"), "rb").read() != b"old":
        fail("an existing file was replaced after N (rc %d)" % rc)
    rc, _ = run_driver(driver, into, "sz -f /etc/passwd", ["preceive", "Z"], keys="<wait 3000>y<wait 60000>")
    if rc != 0 or open(os.path.join(into, "passwd"), "rb").read() != passwd:
        fail("replacing an existing file after Y failed (rc %d)" % rc)
    if sorted(os.listdir(into)) != ["MixedCase.Bin", "passwd"]:
        fail("left in the folder: %s" % os.listdir(into))


def two_files(driver, work):
    """A pattern sends two files in one batch to rz, and sz sends two to us: both arrive with
    their sizes exactly, with their names' case."""
    files = {"One.BIN": random_bytes(20001, 3), "two.bin": random_bytes(333, 4)}
    src = fresh(work, "src")
    for name, data in files.items():
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    out = fresh(work, "out")
    rc, _ = run_driver(driver, src, "cd %s && rz" % shlex.quote(out), ["psend", "Z", "*.BIN"])
    into = fresh(work, "in")
    rc2, _ = run_driver(driver, into, "cd %s && sz One.BIN two.bin" % shlex.quote(src),
                        ["preceive", "Z"])
    for folder, code in ((out, rc), (into, rc2)):
        if code != 0:
            fail("the batch into %s reported %d" % (os.path.basename(folder), code))
        if sorted(os.listdir(folder)) != sorted(files):
            fail("%s holds %s" % (os.path.basename(folder), os.listdir(folder)))
        for name, data in files.items():
            if open(os.path.join(folder, name), "rb").read() != data:
                fail("%s/%s differs" % (os.path.basename(folder), name))


def resume(driver, peers, work, towards_rz):
    data = random_bytes(131072, 11)
    src = os.path.join(work, "part.bin")
    with open(src, "wb") as f:
        f.write(data)
    cut = "%s %s relay 0 1 cut-after-ms 6000 -- " % (PYTHON, shlex.quote(peers))
    resume_env = {"PC_TRANSFER_RESUME": "on"}
    if towards_rz:
        out = fresh(work, "out")
        rc, _ = run_driver(driver, work, cut + "sh -c 'cd out && rz'", ["psend", "Z", "part.bin"])
        if rc != 1:
            fail("the cut send reported %d" % rc)
        kept = os.path.getsize(os.path.join(out, "part.bin"))
        rc, start = run_driver(driver, work, "cd out && rz", ["psend", "Z", "part.bin"], resume_env)
        path = os.path.join(out, "part.bin")
    else:
        into = fresh(work, "in")
        # Without resuming, a cut transfer leaves nothing.
        rc, _ = run_driver(driver, into, cut + "sz " + shlex.quote(src), ["preceive", "Z"])
        if rc != 1 or os.listdir(into):
            fail("a cut receive without resuming: rc %d, left %s" % (rc, os.listdir(into)))
        rc, _ = run_driver(driver, into, cut + "sz " + shlex.quote(src), ["preceive", "Z"], resume_env)
        if rc != 1 or os.listdir(into) != ["part.bin"]:
            fail("a cut receive with resuming: rc %d, left %s" % (rc, os.listdir(into)))
        kept = os.path.getsize(os.path.join(into, "part.bin"))
        if data[:kept] != open(os.path.join(into, "part.bin"), "rb").read():
            fail("the kept part is not the file's beginning")
        rc, start = run_driver(driver, into, "sz -r " + shlex.quote(src), ["preceive", "Z"],
                               resume_env)
        path = os.path.join(into, "part.bin")
        if os.listdir(into) != ["part.bin"]:
            fail("left after the resumed receive: %s" % os.listdir(into))
        # A file here that is not the beginning of the one sent (its CRC differs) is not
        # continued: it is another file, replaced only after the overwrite question.
        other = fresh(work, "other")
        with open(os.path.join(other, "part.bin"), "wb") as f:
            f.write(b"not this file" * 100)
        rc2, start2 = run_driver(driver, other, "sz -r " + shlex.quote(src), ["preceive", "Z"],
                                 resume_env, keys="<wait 3000>y<wait 60000>")
        if rc2 != 0 or start2 != 0 or open(os.path.join(other, "part.bin"), "rb").read() != data:
            fail("a different file was continued (rc %d, resumed at %s)" % (rc2, start2))
    print("kept %d bytes, resumed at %s" % (kept, start))
    if rc != 0:
        fail("the resumed transfer reported %d" % rc)
    if not start or start > kept:
        fail("the transfer did not resume (kept %d, resumed at %s)" % (kept, start))
    if open(path, "rb").read() != data:
        fail("the resumed file differs")


def main():
    driver, peers, case = sys.argv[1], sys.argv[2], sys.argv[3]
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    with tempfile.TemporaryDirectory(prefix="zmodem_") as work:
        if case == "to-rz":
            to_rz(driver, work, seed)
        elif case == "from-sz":
            from_sz(driver, work, seed)
        elif case in ("noisy-to-rz", "noisy-from-sz"):
            noisy(driver, peers, work, seed, case == "noisy-to-rz")
        elif case == "names":
            names(driver, work)
        elif case == "two-files":
            two_files(driver, work)
        elif case in ("resume-to-rz", "resume-from-sz"):
            resume(driver, peers, work, case == "resume-to-rz")
        else:
            fail("unknown case " + case)
    print("ok", case)


if __name__ == "__main__":
    main()
