"""Kermit's attribute packets between the driver (our sender and receiver over COM1) and ckermit.

  kermit_peer_test.py DRIVER CASE

CASE:
  from-kermit  ckermit sends One.BIN, which exists here, and two.bin. The overwrite question
               answered N declines One.BIN at its A packet: ckermit logs it as refused, sends
               no data packet of it and goes on with two.bin, which arrives with ckermit's date
               for it; the transfer reads as a failure. Answered Y, One.BIN is replaced and
               takes its date too.
  to-kermit    we send One.BIN, three.bin and two.bin to ckermit, set to discard a file it has:
               it declines three.bin at its A packet, which we skip without sending its data;
               One.BIN and two.bin arrive there with our dates for them.
  to-kermit-plain
               the same with ckermit's A packets off and a window of one packet: it declines
               three.bin in the answer to its first data packet; we send no more of it and go
               on with two.bin.

Both sides run in a time zone three hours east of UTC: the dates go in local time.
"""
import calendar
import os
import re
import shlex
import subprocess
import sys
import tempfile

RATE = 115200
ZONE = "XST-3"
# 2001-02-03 04:05:06 and 1999-12-31 23:59:58 on the clocks of that zone.
ONE_DATE = calendar.timegm((2001, 2, 3, 1, 5, 6))
TWO_DATE = calendar.timegm((1999, 12, 31, 20, 59, 58))


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def run_driver(driver, cwd, com1, args, keys=None, log=None):
    env = dict(os.environ, PC_DISPLAY="headless", PC_CLOCK="real", COM1="exec:" + com1,
               XFER_RATE=str(RATE), XFER_SETTLE_MS="200", TZ=ZONE)
    for name in ("PC_KEYS", "PC_SCREEN", "PC_SESSION_LOG"):
        env.pop(name, None)
    if keys is not None:
        path = os.path.join(cwd, "..", "keys")
        with open(path, "w") as f:
            f.write(keys)
        env["PC_KEYS"] = path
    if log:
        env["PC_SESSION_LOG"] = log
    proc = subprocess.run([driver] + args, cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    return proc.returncode


def kermit_command(work, extra=""):
    """ckermit with names as given, its packet and transaction logs in work."""
    ini = os.path.join(work, "kermit.ini")
    with open(ini, "w") as f:
        f.write("set file names literal\nlog packets %s\nlog transactions %s\n%s"
                % (os.path.join(work, "packets.log"), os.path.join(work, "transactions.log"), extra))
    return "kermit -i -q -y %s " % shlex.quote(ini)


def packets(work, direction):
    """The packets ckermit sent (s) or received (r), as (type, data) in order."""
    text = open(os.path.join(work, "packets.log"), "rb").read()
    found = []
    for m in re.finditer(rb"(?m)^%s-\d+-\d+-\^A(.)(.)(.)" % direction.encode(), text):
        start = m.end() + (3 if m.group(1) == b" " else 0)  # a long packet's extended length
        found.append((chr(m.group(3)[0]), text[start:text.find(b"\n", start)]))
    return found


def data_of(sent, name):
    """The D packets sent between the F packet of name and its Z."""
    count, inside = 0, False
    for kind, data in sent:
        if kind == "F":
            inside = data.startswith(name.encode())
        elif kind == "Z":
            inside = False
        elif kind == "D" and inside:
            count += 1
    return count


def write(path, data, when):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (when, when))


def session_log(path):
    return [line.split(" ", 1)[1].rstrip("\n") for line in open(path)]


def from_kermit(driver, work):
    one, two = os.urandom(3000), os.urandom(5000)
    for answer in ("n", "y"):
        case = os.path.join(work, answer)
        src, here = os.path.join(case, "src"), os.path.join(case, "here")
        os.makedirs(src)
        os.makedirs(here)
        write(os.path.join(src, "One.BIN"), one, ONE_DATE)
        write(os.path.join(src, "two.bin"), two, TWO_DATE)
        write(os.path.join(here, "One.BIN"), b"old", 1000000000)
        log = os.path.join(case, "session.log")
        peer = kermit_command(case)
        keys = '<until "Overwrite the existing file" 30000>%s<wait 60000>' % answer
        rc = run_driver(driver, here, "cd %s && TZ=%s exec %s-s One.BIN two.bin"
                        % (shlex.quote(src), ZONE, peer), ["preceive", "K"], keys, log)
        taken = answer == "y"
        if rc != (0 if taken else 1):
            fail("%s: driver exit code %d" % (answer, rc))
        if sorted(os.listdir(here)) != ["One.BIN", "two.bin"]:
            fail("%s: the folder holds %s" % (answer, os.listdir(here)))
        got = open(os.path.join(here, "One.BIN"), "rb").read()
        if got != (one if taken else b"old"):
            fail("%s: One.BIN holds %d bytes" % (answer, len(got)))
        if open(os.path.join(here, "two.bin"), "rb").read() != two:
            fail("%s: two.bin arrived wrong" % answer)
        dates = {n: int(os.stat(os.path.join(here, n)).st_mtime) for n in ("One.BIN", "two.bin")}
        want = {"One.BIN": ONE_DATE if taken else 1000000000, "two.bin": TWO_DATE}
        if dates != want:
            fail("%s: dates %s, want %s" % (answer, dates, want))
        sent = packets(case, "s")
        if (data_of(sent, "One.BIN") > 0) != taken or data_of(sent, "two.bin") == 0:
            fail("%s: data packets of One.BIN %d, of two.bin %d"
                 % (answer, data_of(sent, "One.BIN"), data_of(sent, "two.bin")))
        answers = [data for kind, data in packets(case, "r") if kind == "Y"]
        transactions = open(os.path.join(case, "transactions.log")).read()
        refused = "refused: name" in transactions
        if refused == taken or (b"N?" in [a[:2] for a in answers]) == taken:
            fail("%s: ckermit's log of One.BIN:\n%s" % (answer, transactions))
        outcome = "completed" if taken else "failed"
        if session_log(log) != ["transfer KERMIT receive One.BIN: %d bytes, %s" % (3000 if taken else 0, outcome),
                                "transfer KERMIT receive two.bin: 5000 bytes, completed"]:
            fail("%s: session log %s" % (answer, session_log(log)))


def to_kermit(driver, work, plain=False):
    here, there = os.path.join(work, "here"), os.path.join(work, "there")
    os.makedirs(here)
    os.makedirs(there)
    files = {"One.BIN": (os.urandom(3000), ONE_DATE), "three.bin": (os.urandom(4000), ONE_DATE),
             "two.bin": (os.urandom(5000), TWO_DATE)}
    for name, (data, when) in files.items():
        write(os.path.join(here, name), data, when)
    write(os.path.join(there, "three.bin"), b"old", 1000000000)
    log = os.path.join(work, "session.log")
    extra = "set file collision discard\n"
    if plain:
        # No A packets: ckermit declines the file in its answer to the first data packet.
        extra += "set window-size 1\nset attributes off\n"
    peer = kermit_command(work, extra)
    rc = run_driver(driver, here, "cd %s && TZ=%s exec %s-r" % (shlex.quote(there), ZONE, peer),
                    ["psend", "K", "*.BIN"], log=log)
    if rc != 1:
        fail("driver exit code %d, want 1 (a file was declined)" % rc)
    if sorted(os.listdir(there)) != sorted(files):
        fail("ckermit's folder holds %s" % os.listdir(there))
    for name, (data, when) in files.items():
        path = os.path.join(there, name)
        got, date = open(path, "rb").read(), int(os.stat(path).st_mtime)
        if name == "three.bin":
            if got != b"old" or date != 1000000000:
                fail("ckermit's three.bin was replaced")
        elif got != data:
            fail("%s arrived wrong" % name)
        elif not plain and date != when:
            fail("%s has the date %d, want %d" % (name, date, when))
    got = packets(work, "r")
    attributes = [data for kind, data in got if kind == "A"]
    want = [] if plain else [b"#120010203 04:05:06", b"#120010203 04:05:06", b"#119991231 23:59:58"]
    if len(attributes) != len(want) or any(w not in a for w, a in zip(want, attributes)):
        fail("our A packets: %s" % attributes)
    declined = data_of(got, "three.bin")
    if declined != (1 if plain else 0) or data_of(got, "One.BIN") == 0 or data_of(got, "two.bin") == 0:
        fail("data packets of One.BIN %d, of three.bin %d, of two.bin %d"
             % (data_of(got, "One.BIN"), declined, data_of(got, "two.bin")))
    lines = session_log(log)
    if lines[0] != "transfer KERMIT send One.BIN: 3000 bytes, completed" \
            or not re.fullmatch(r"transfer KERMIT send three\.bin: \d+ bytes, failed", lines[1]) \
            or lines[2:] != ["transfer KERMIT send two.bin: 5000 bytes, completed"]:
        fail("session log %s" % lines)


def main():
    driver, case = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kermit_") as work:
        {"from-kermit": from_kermit, "to-kermit": to_kermit,
         "to-kermit-plain": lambda d, w: to_kermit(d, w, True)}[case](driver, work)
    print("ok", case)


if __name__ == "__main__":
    main()
