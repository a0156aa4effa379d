#!/usr/bin/python3
"""Files that host settings and programs name, and text from outside on standard error.

- A FIFO with nobody at the other end, for each setting that names a file and for walkshow's
  pictures: the program ends at once (well within the time-out) with one line naming the
  setting and the reason and a non-zero status (dravix's LPT1 too, and LPT1 on a folder).
- A FIFO with somebody at the other end is used: the line log, the snapshots and LPT1 reach
  their reader, a key script comes from its writer.
- The line log on /dev/full: one notice at once, the program carries on.
- PC_MODEM_LISTEN=abc with COM1 unset stops with status 1.
- Control characters from a phone-book line and from PC_ADAPTER reach standard error made
  visible (^[), never as an ESC byte.
- The shell of F6 inherits no descriptor of ours beyond 0-2 (line log, trace, exec log, pty,
  snapshots, speaker log all open meanwhile).

Usage: host_files_test.py BIN_DIR
"""
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
checks = headless.Checks()
check = checks.check
HANG_S = 20  # a run that takes this long has hung (the refusals come at once)


def program(name):
    return os.path.join(BIN, name)


def fifo(folder, name="f"):
    path = os.path.join(folder, name)
    os.mkfifo(path)
    return path


def run(name, keys, **kw):
    try:
        return headless.run(program(name), keys, timeout=HANG_S, echo_stderr=False, **kw)
    except Exception as e:  # subprocess.TimeoutExpired: it waited for the FIFO
        return e


def one_line(text):
    return text.count("\n") == 1 and text.endswith("\n")


# ----------------------------------------------------------------------------- nobody there
ESC_AT_SETUP = "<Esc>x<wait 2000><F9>Y"
for setting, prog, extra, words in [
        ("PC_LINE_LOG", "ostrel", {}, "FIFO that nobody reads"),
        ("PC_LINE_TRACE", "ostrel", {}, "FIFO that nobody reads"),
        ("PC_EXEC_LOG", "ostrel", {"COM1": "exec:cat"}, "FIFO that nobody reads"),
        ("PC_MODEM_PHONEBOOK", "ostrel", {}, "FIFO that nobody writes to"),
        ("PC_SCREEN", "ostrel", {}, "FIFO that nobody reads"),
        ("PC_SPEAKER_LOG", "notavo", {}, "FIFO that nobody reads"),
        ("PC_KEYS", "notavo", {}, "FIFO that nobody writes to")]:
    env = dict(extra)
    env[setting] = lambda d: fifo(d)
    r = run(prog, ESC_AT_SETUP, env=env)
    name = "%s on a FIFO nobody has open" % setting
    if isinstance(r, Exception):
        check(name + ": ends", False, r)
        continue
    check(name + ": ends with status 1", r.code == 1, r.code)
    check(name + ": one line naming the setting and why",
          one_line(r.stderr) and setting in r.stderr and words in r.stderr, r.stderr)

r = run("walkshow", "<wait 3000><Esc>", setup=lambda d: fifo(d, "qs.cpr"))
if isinstance(r, Exception):
    check("walkshow's picture on a FIFO: ends", False, r)
else:
    check("walkshow's picture on a FIFO: ends with status 1", r.code == 1, r.code)
    check("walkshow's picture on a FIFO: one line", one_line(r.stdout) and "qs.cpr" in r.stdout
          and "FIFO" in r.stdout, r.stdout)

# dravix opens LPT1 when it starts: a path that can never be a printer stops it there.
for what, make, words in [("a FIFO nobody reads", lambda d: fifo(d), "a FIFO that nobody reads"),
                          ("a folder", lambda d: d, "a folder")]:
    r = run("dravix", "A<Enter><Esc>", env={"LPT1": make})
    name = "LPT1 on %s" % what
    if isinstance(r, Exception):
        check(name + ": dravix ends", False, r)
        continue
    check(name + ": dravix ends with status 1", r.code == 1, (r.code, r.stderr))
    check(name + ": one line naming LPT1 and why",
          one_line(r.stderr) and "LPT1" in r.stderr and words in r.stderr, r.stderr)


# ----------------------------------------------------------------------------- somebody there
def reader(path, into):
    def read():
        with open(path, "rb") as f:
            into.append(f.read())
    t = threading.Thread(target=read, daemon=True)
    t.start()
    return t


def with_reader(d, name, got):
    path = fifo(d, name)
    got.append(reader(path, got))


for setting, prog, keys, want in [
        ("PC_LINE_LOG", "ostrel", ESC_AT_SETUP, b"AT S7=30"),  # the modem's echo
        ("PC_SCREEN", "ostrel", "<snap>" + ESC_AT_SETUP, b"OSTREL"),
        ("LPT1", "dravix", "A<Enter><Esc>", None)]:
    got = []
    r = run(prog, keys, env={setting: lambda d: os.path.join(d, "f")},
            setup=lambda d, got=got: with_reader(d, "f", got))
    name = "%s on a FIFO with a reader" % setting
    if isinstance(r, Exception):
        check(name + ": runs", False, r)
        continue
    got[0].join(5)
    data = got[1] if len(got) > 1 else b""
    check(name + ": runs", r.code == 0, (r.code, r.stderr))
    if want is None:  # slot A of a new table is empty: the bell alone
        check(name + ": the reader gets the bytes", data == b"\x07", data)
    else:
        check(name + ": the reader gets the bytes", want in data, data[:200])


def key_writer(d):
    path = fifo(d, "keys.fifo")

    def write():
        with open(path, "w") as f:
            f.write("<Esc>x<wait 500><snap><F9>Y")
    threading.Thread(target=write, daemon=True).start()


r = run("ostrel", "", env={"PC_KEYS": lambda d: os.path.join(d, "keys.fifo")}, setup=key_writer)
check("PC_KEYS from a FIFO with a writer: the script runs",
      not isinstance(r, Exception) and r.code == 0 and len(r.snaps) >= 1,
      r if isinstance(r, Exception) else (r.code, r.stderr))

# ----------------------------------------------------------------------------- write errors
r = run("ostrel", ESC_AT_SETUP + "", env={"PC_LINE_LOG": "/dev/full"})
if isinstance(r, Exception):
    check("PC_LINE_LOG on /dev/full: runs", False, r)
else:
    check("PC_LINE_LOG on /dev/full: the program carries on", r.code == 0, (r.code, r.stderr))
    told = [line for line in r.stderr.splitlines() if "PC_LINE_LOG" in line]
    check("PC_LINE_LOG on /dev/full: one notice, then the log stops",
          len(told) == 1 and "could not be written" in told[0] and "space" in told[0], r.stderr)

# ----------------------------------------------------------------------------- settings
for prog in ("ostrel", "notavo"):
    r = run(prog, ESC_AT_SETUP, env={"PC_MODEM_LISTEN": "abc"})
    check("PC_MODEM_LISTEN=abc, COM1 unset: %s stops with status 1" % prog,
          not isinstance(r, Exception) and r.code == 1 and one_line(r.stderr)
          and "PC_MODEM_LISTEN" in r.stderr, r if isinstance(r, Exception) else (r.code, r.stderr))


# ----------------------------------------------------------------------------- escapes
def phone_book(d):
    with open(os.path.join(d, "book"), "wb") as f:
        f.write(b"555 127.0.0.1:9\n\x1b]0;TITLE\x07 here\n")


r = run("ostrel", ESC_AT_SETUP, env={"PC_MODEM_PHONEBOOK": lambda d: os.path.join(d, "book")},
        setup=phone_book)
check("a phone-book line with ESC ] 0 ; TITLE BEL: told, made visible",
      not isinstance(r, Exception) and "\x1b" not in r.stderr and "\x07" not in r.stderr
      and "^[]0;TITLE^G" in r.stderr, r if isinstance(r, Exception) else repr(r.stderr))
r = run("msglines", "", env={"PC_ADAPTER": "vga\x1b]0;TITLE\x07"})
check("a PC_ADAPTER holding ESC: refused, made visible",
      not isinstance(r, Exception) and r.code == 1 and "\x1b" not in r.stderr
      and "^[]0;TITLE^G" in r.stderr, r if isinstance(r, Exception) else repr(r.stderr))

# ----------------------------------------------------------------------------- F6
LIST_FDS = """#!/bin/sh
exec /usr/bin/python3 -c '
import os
out = []
for fd in sorted(os.listdir("/proc/self/fd"), key=int):
    try:
        out.append(fd + " " + os.readlink("/proc/self/fd/" + fd))
    except OSError:
        pass  # the listing itself
open("fds.txt", "w").write("\\n".join(out) + "\\n")
'
"""


def shell(d):
    path = os.path.join(d, "shell.sh")
    with open(path, "w") as f:
        f.write(LIST_FDS)
    os.chmod(path, 0o755)


r = run("ostrel", "<Esc>x<wait 1000><F6><wait 1000><F9>Y", clock="real", setup=shell,
        env={"COMSPEC": lambda d: os.path.join(d, "shell.sh"), "COM1": "exec:cat", "COM2": "pty",
             "PC_LINE_LOG": "line.log", "PC_LINE_TRACE": "line.trace", "PC_EXEC_LOG": "exec.log"})
fds = (r.file("fds.txt") or b"").decode() if not isinstance(r, Exception) else ""
beyond = [line for line in fds.splitlines() if line and int(line.split()[0]) > 2]
check("F6: the shell ran", not isinstance(r, Exception) and r.code == 0 and fds,
      r if isinstance(r, Exception) else (r.code, r.stderr))
check("F6: no descriptor beyond 0-2 reaches the shell", fds and not beyond, fds)

headless.finish(checks)
