#!/usr/bin/python3
"""Whole-program runs of ostrel: headless, scripted keys, snapshots, real line back ends.

Usage: ostrel_run_test.py OSTREL_BINARY CASE
Each case runs the program in a fresh temporary directory and checks the screens it drew, the
files it left and the bytes that reached the far end of its line.
"""
import fcntl
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402

OSTREL = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
RECORDER = os.path.join(HERE, "line_recorder.py")
DEFAULT_INIT = b"AT S7=30 S0=0 V1 E1 Q1 X1m"
# cat at the far end, on a line it makes 8-bit clean first.
RAW_CAT = "exec:stty raw -echo; exec cat"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Run(headless.Result):
    """A run of ostrel; also reads the log of the line recorder at the far end."""

    def __init__(self, result):
        super().__init__(result.code, result.snaps, result.folder, result.stdout, result.stderr)

    def line_bytes(self, name="line.log"):
        """Bytes the far end received, with their arrival times in microseconds."""
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return b"", []
        data, times = bytearray(), []
        for row in open(path):
            t, b = row.split()
            data.append(int(b, 16))
            times.append(int(t))
        return bytes(data), times


cell = headless.cell
show = headless.show


def config_record(port=1, speed=1200, data_bits=8, stop_bits=1, parity=b"N", init=DEFAULT_INIT):
    body = struct.pack("<HHHB", port, speed, data_bits, stop_bits) + parity
    body += bytes([len(init)]) + init
    return body + bytes(79 - len(body))


def recorder_setting(folder, *options):
    # The line is made raw by stty at once, before python has started.
    return "exec:stty raw -echo; exec /usr/bin/python3 %s %s %s" % (
        RECORDER, os.path.join(folder, "line.log"), " ".join(options))


def run(keys, env=None, files=None, clock="real", timeout=120, folder=None, setup=None,
        prefix=()):
    # LPT1 and the other host settings of the caller are dropped, COMn and PC_* too. An exec:
    # line starts as a terminal line; the recorder's (a COM1 given as a function of the folder)
    # and cat's are made raw by their commands: on the real clock the first key waits 300 ms for
    # that, so that nothing the program sends reaches the command before.
    com1 = (env or {}).get("COM1", "")
    if clock == "real" and (callable(com1) or com1.startswith(RAW_CAT)):
        keys = "<wait 300>" + keys
    return Run(headless.run(OSTREL, keys, files=files, env=env, clock=clock, folder=folder,
                            timeout=timeout, setup=setup, prefix=prefix, echo_stderr=False))


def terminal_text(screen):
    return "\n".join(screen[1:])


# ----------------------------------------------------------------------------- cases

def case_first_run_defaults():
    r = run("<snap><Esc>x<wait 300><F9>Y", env={"COM1": lambda d: recorder_setting(d)})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    s = r.screens[0]
    checks = [((16, 5, 1), "1"), ((41, 5, 4), "1200"), ((73, 5, 1), "8"), ((18, 10, 1), "N"),
              ((74, 10, 1), "1"), ((26, 14, 26), DEFAULT_INIT.decode()),
              ((5, 20, 19), "Enter (A-F or Esc):"),
              ((2, 2, 73), "  OSTREL  v.1.0      Simple Terminal with ASCII and Xmodem File Transfers"),
              ((1, 3, 79), "╠" + "═" * 77 + "╣"), ((1, 18, 79), "╠" + "═" * 77 + "╣"),
              ((5, 17, 20), "Type a character (A-")]
    for (column, row, width), want in checks:
        expect(cell(s, column, row, width) == want,
               "setup screen at %d,%d: %r\n%s" % (column, row, cell(s, column, row, width), show(s)))
    expect(r.file("OSTREL.CFG") == config_record(), "OSTREL.CFG: %r" % r.file("OSTREL.CFG"))
    data, _ = r.line_bytes()
    expect(data.startswith(b"AT S7=30 S0=0 V1 E1 Q1 X1\r"), "modem got %r" % data)
    final = r.screens[-1]
    expect(all(row.strip() == "" for row in final), "screen not cleared at exit\n" + show(final))


def case_init_pacing():
    # At 9600 bps the line alone would carry the 26 bytes in about 27 ms; the 5 ms pause after
    # every byte must stretch them over at least 125 ms.
    r = run("c4<Esc><wait 1000>x<wait 300><F9>Y", env={"COM1": lambda d: recorder_setting(d)},
            clock="real")
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    data, times = r.line_bytes()
    want = b"AT S7=30 S0=0 V1 E1 Q1 X1\r"
    expect(data[:len(want)] == want, "modem got %r" % data)
    # 25 pauses of 5 ms; one of them may be hidden by the host scheduling the far end late.
    span_us = times[len(want) - 1] - times[0]
    expect(span_us >= 24 * 5000, "26 bytes within %d us" % span_us)
    expect(r.file("OSTREL.CFG")[2:4] == struct.pack("<H", 9600), "speed not saved")


def case_short_config():
    short = config_record()[:50]
    r = run("<Esc>x<F9>Y", files={"OSTREL.CFG": short}, clock="virtual")
    expect(r.code == 100, "exit code %d" % r.code)
    expect("Runtime error 100 at " in r.stderr or
           any("Runtime error 100 at " in row for row in r.screens[-1]), "no report: " + r.stderr)
    text = "\n".join(r.screens[-1]) if r.screens else ""
    expect("OSTREL" not in text and "PORT" not in text, "setup drawn:\n" + text)
    expect(r.file("OSTREL.CFG") == short, "the short file was changed")


def case_read_only_config():
    # Write protection does not hold for root: then the program runs as the user nobody.
    prefix = ()
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if not setpriv:
            print("skipped: running as root without setpriv")
            sys.exit(77)
        prefix = (setpriv, "--reuid=65534", "--regid=65534", "--clear-groups")
    record = config_record(port=2, speed=2400)

    def protect(folder):
        os.chmod(folder, 0o777)
        os.chmod(os.path.join(folder, "OSTREL.CFG"), 0o444)
        os.chmod(os.path.join(folder, "keys.txt"), 0o644)

    r = run("<snap><Esc>x", files={"OSTREL.CFG": record}, setup=protect, clock="virtual",
            prefix=prefix)
    s = r.screens[0]
    expect(cell(s, 16, 5) == "2" and cell(s, 41, 5, 4) == "2400", "settings not shown\n" + show(s))
    expect(r.code == 5, "exit code %d" % r.code)
    expect(r.file("OSTREL.CFG") == record, "the file was changed")


def case_full_disk_config():
    # Files may not grow past 40 bytes: the save fails as on a full disk, with error 101, and
    # the settings saved before are still there for the next start.
    record = config_record(port=2, speed=2400)
    limit = ("/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=40 \"$0\"")
    r = run("c4<Esc>x", files={"OSTREL.CFG": record}, clock="virtual", prefix=limit,
            env={"PC_SCREEN": "/dev/null"})
    expect(r.code == 101, "exit code %d: %s" % (r.code, r.stderr))
    expect(r.file("OSTREL.CFG") == record, "the old settings were lost: %r" % r.file("OSTREL.CFG"))
    names = sorted(os.listdir(r.folder))
    expect(names == ["OSTREL.CFG", "keys.txt"], "files left: %s" % names)


def case_config_not_a_file():
    # A settings file that is a FIFO or a folder is not waited on or read: the defaults are
    # shown, and the save at Esc ends with run-time error 5, the FIFO or folder left alone.
    for kind, make in (("FIFO", os.mkfifo), ("folder", os.mkdir)):
        try:
            r = run("<snap><Esc>x", setup=lambda d: make(os.path.join(d, "OSTREL.CFG")),
                    clock="virtual", timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("a %s as OSTREL.CFG hangs the program" % kind)
        s = r.screens[0]
        expect(cell(s, 41, 5, 4) == "1200", "%s: defaults not shown\n%s" % (kind, show(s)))
        expect(r.code == 5, "%s: exit code %d: %s" % (kind, r.code, r.stderr))
        mode = os.lstat(os.path.join(r.folder, "OSTREL.CFG")).st_mode
        expect(stat.S_ISFIFO(mode) if kind == "FIFO" else stat.S_ISDIR(mode),
               "%s replaced" % kind)


def install_failure(port, message):
    r = run("<Esc><snap>x", files={"OSTREL.CFG": config_record(port=port)}, clock="virtual")
    expect(r.code == 1, "exit code %d: %s" % (r.code, r.stderr))
    row24 = r.screens[0][23]
    expect(row24.startswith(message), "row 24: %r\n%s" % (row24, show(r.screens[0])))
    expect(r.file("OSTREL.CFG") == config_record(port=port), "OSTREL.CFG changed")
    expect(len(r.screens) == 2, "the program asked for more keys")


def case_missing_hardware():
    install_failure(3, "No hardware for port 3")


def case_invalid_port():
    install_failure(7, "Invalid port number: 7")


def case_setup_editing():
    digits = b"0123456789" * 4
    keys = ("a3" "2" "b2" "C4" "e1" "f2" "x" "D<Backspace><snap>" + digits.decode()
            + "<snap><Esc>x<wait 300><F9>Y")
    r = run(keys, env={"COM2": lambda d: recorder_setting(d)})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    want = config_record(port=2, speed=9600, data_bits=7, stop_bits=2, parity=b"E",
                         init=digits[:32])
    expect(r.file("OSTREL.CFG") == want, "OSTREL.CFG: %r" % r.file("OSTREL.CFG"))
    prompt = r.screens[0]
    expect(cell(prompt, 5, 20, 40) == "Enter your modem initialization string: ",
           "prompt:\n" + show(prompt))
    s = r.screens[1]
    for (column, row, width), value in [((16, 5, 1), "2"), ((41, 5, 4), "9600"),
                                        ((73, 5, 1), "7"), ((18, 10, 1), "E"),
                                        ((74, 10, 1), "2"), ((26, 14, 33), digits[:32].decode() + " ")]:
        expect(cell(s, column, row, width) == value, "value at %d,%d\n%s" % (column, row, show(s)))
    data, _ = r.line_bytes()
    expect(data == digits[:32], "line got %r" % data)

    # 'm' is a carriage return, 'M' is itself, and no 'm' at the end means no CR at the end.
    r = run("dATM1mATXM<Enter><Esc>x<wait 300><F9>Y", env={"COM1": lambda d: recorder_setting(d)})
    data, _ = r.line_bytes()
    expect(data == b"ATM1\rATXM", "line got %r" % data)
    expect(r.file("OSTREL.CFG")[8:18] == b"\x09ATM1mATXM", "file keeps the m")


def case_dial_command():
    # The third number is 20 digits long: the 18th ends the input, the 19th is taken and
    # dropped by the wait for carrier, the 20th reaches the terminal loop and the line.
    keys = ("<Esc>x<F2>qT555-1234<Enter><wait 3000><snap>"
            "<F2>p<Enter><wait 3000><F2>T12345678901234567890<wait 3000><F9>Y")
    r = run(keys, env={"COM1": lambda d: recorder_setting(d)})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    data, _ = r.line_bytes()
    init = b"AT S7=30 S0=0 V1 E1 Q1 X1\r"
    expect(data == init + b"ATDT5551234\r\r" + b"ATDP\r\r" + b"ATDT123456789012345678\r\r0",
           "line got %r" % data)
    s = r.screens[0]
    expect(s[2].startswith("Dialing 555-1234 ... press Esc to cancel."), show(s))
    expect(s[3].startswith("CARRIER DETECTED"), show(s))
    expect(s[0].startswith(" F1-Help │ 2-Dial"), show(s))

    # Without carrier: Esc cancels; with no key, the wait ends after its 46 passes.
    keys = "<Esc>x<F2>T1<Enter><Esc><snap><F2>t2<Enter><wait 60000><snap><F9>Y"
    r = run(keys, env={"COM1": "modem", "PC_MODEM_PHONEBOOK": lambda d: os.path.join(d, "none")},
            files={"none": b"# no entries\n"}, clock="virtual")
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    expect(r.screens[0][3].startswith("CANCELLED"), show(r.screens[0]))
    expect(r.screens[1][3].startswith("NO CARRIER DETECTED"), show(r.screens[1]))


class Service:
    """A TCP service on loopback: greets, then answers each line with GOT:<LINE IN CAPITALS>."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.received = bytearray()
        self.closed_by_peer = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.listener.accept()
        line = bytearray()
        while True:
            data = conn.recv(1024)
            if not data:
                self.closed_by_peer.set()
                return
            self.received += data
            for b in data:
                if b == 13:
                    conn.sendall(b"GOT:" + bytes(line).upper() + b"\r\n")
                    line.clear()
                else:
                    line.append(b)


def case_dial_modem():
    service = Service()

    def phonebook(folder):
        with open(os.path.join(folder, "phones.txt"), "w") as f:
            f.write("# test entries\n5551234 127.0.0.1:%d raw\n" % service.port)

    # Snapshots: during the wait for carrier (its first key test), after the dial (the wait
    # for carrier polls keys on the half seconds), after an exchange, after the hang-up.
    keys = ("<Esc>x<F2>T555-1234<Enter><snap><wait 2000><snap>hello<Enter><wait 1500><snap>"
            "<F5><snap><F9>Y")
    r = run(keys, clock="real", setup=phonebook,
            env={"COM1": "modem", "PC_MODEM_PHONEBOOK": lambda d: os.path.join(d, "phones.txt")})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    dialing, dialed, talked, after = r.screens[:4]
    expect(dialing[2].startswith("Dialing 555-1234 ... press Esc to cancel."), show(dialing))
    expect(dialed[2].startswith("Dialing 555-1234 ... press Esc to cancel."), show(dialed))
    expect(dialed[3].startswith("CARRIER DETECTED"), show(dialed))
    expect("GOT:HELLO" in terminal_text(talked), show(talked))
    expect(bytes(service.received).startswith(b"hello\r"), "service got %r" % service.received)
    expect(service.closed_by_peer.wait(5), "the call was not hung up")
    expect(all(row.strip() == "" for row in after[1:]), "area not cleared\n" + show(after))
    expect(after[0].startswith(" F1-Help"), show(after))


def case_host_mode_marks():
    keys = "<Esc>x<F8><snap>2345<snap>3<Esc><F8><snap>6<snap><F9>Y"
    # The built-in modem with nothing to say (no initialisation string): on the virtual clock
    # an exec: far end might not have made its line raw yet when the first bytes come.
    r = run(keys, env={"COM1": "modem"}, files={"OSTREL.CFG": config_record(init=b"")},
            clock="virtual")
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    first, toggled, again, cleared = r.screens[:4]
    texts = [(30, 7, " H O S T   M O D E"), (28, 9, "- - Answer the telephone".replace("- -", "1 -")),
             (28, 14, "6 - Clear local display"), (28, 16, "Enter a number or Esc:")]
    for column, row, text in texts:
        expect(cell(first, column, row, len(text)) == text, show(first))
    expect([cell(toggled, 30, row) for row in range(9, 14)] == ["-", "√", "√", "√", "√"],
           show(toggled))
    expect([cell(again, 30, row) for row in range(9, 14)] == ["-", "√", "-", "√", "√"],
           show(again))
    expect(all(row.strip() == "" for row in cleared[1:]), show(cleared))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Caller:
    """A remote user calling the modem's listening port: types a line, answers with a CR."""

    def __init__(self, port):
        self.port, self.received, self.done = port, bytearray(), threading.Event()
        threading.Thread(target=self.call, daemon=True).start()

    def call(self):
        deadline = time.monotonic() + 30
        while True:
            try:
                conn = socket.create_connection(("127.0.0.1", self.port), timeout=1)
                break
            except OSError:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.1)
        conn.settimeout(40)
        answered = False
        try:
            while True:
                data = conn.recv(1024)
                if not data:
                    break
                self.received += data
                if not answered and b"abc\r\n" in self.received:
                    conn.sendall(b"hi\r")
                    answered = True
        except OSError:
            pass
        self.done.set()


def case_host_mode_answer():
    port = free_port()
    caller = Caller(port)
    init = "AT S7=30 S0=0 V1 E1 Q0 X1m"
    keys = ("d" + init + "<Enter><Esc>x<wait 8000><snap><F8>1<wait 3000>"
            "<F8>234<Esc>abc<Enter><wait 2000><snap><F9>Y")
    r = run(keys, clock="real", env={"COM1": "modem", "PC_MODEM_LISTEN": str(port)})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    ringing, connected = r.screens[:2]
    expect("RING" in terminal_text(ringing), show(ringing))
    text = terminal_text(connected)
    # Local echo shows "abc"; the remote's "hi" and CR then write over it from column 1.
    for want in ["CONNECT", "hic"]:
        expect(want in text, "%r missing\n%s" % (want, show(connected)))
    caller.done.wait(10)
    expect(bytes(caller.received).startswith(b"abc\r\n"), "remote got %r" % caller.received)
    expect(b"abc\r\n\n" in bytes(caller.received), "no LF after the remote's CR: %r"
           % caller.received)


def case_loop_flags():
    # Local echo off: typed bytes reach the line but not the screen (the far end does not echo).
    keys = ("<Esc>x" "ab" "<F8>345<Esc>" "x<Enter><Backspace>" "!" "?" "<wait 500><snap>"
            "<F8>5<Esc><Backspace><wait 200><snap><F10><Up><Ctrl-B><wait 300><F9>Y")
    r = run(keys, env={"COM1": lambda d: recorder_setting(d)})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    data, _ = r.line_bytes()
    init = b"AT S7=30 S0=0 V1 E1 Q1 X1\r"
    expect(data == init + b"ab" + b"x\r\n\x08" + b"!?" + b"\x08" + b"\x02",
           "line got %r" % data)
    s = r.screens[0]
    # Screen: "x", CR moves to column 1, backspace with erase: BS BS blank, then '!' '?' echoed,
    # "R\rS" and "A\0B" from the far end.
    expect("ab" not in terminal_text(s), show(s))
    expect("AB" in s[1], show(s))

    # LF after CR received: a received CR makes the terminal send LF.
    keys = "<Esc>x<F8>2<Esc>!<wait 500><F9>Y"
    r = run(keys, env={"COM1": lambda d: recorder_setting(d)})
    data, _ = r.line_bytes()
    expect(data == init + b"!\n", "line got %r" % data)


def case_help_and_shell():
    def fake_shell(folder):
        path = os.path.join(folder, "fake_shell.sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"args:$#:$*\" > \"%s/shell_ran.txt\"\n" % folder)
        os.chmod(path, 0o755)

    keys = ("<Esc>x<wait 200>hi<wait 200><snap><F1><snap><F2><wait 200><snap>"
            "<F6><wait 200><snap><F9>Y")
    r = run(keys, setup=fake_shell,
            env={"COM1": RAW_CAT, "COMSPEC": lambda d: os.path.join(d, "fake_shell.sh")})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    before, help_box, after_help, after_shell = r.screens[:4]
    expect(before[1].startswith("hi"), show(before))
    expect(cell(help_box, 34, 7, 11) == "O S T R E L", show(help_box))
    lines = ["F1 - See this help box", "F5 - Hang up the phone", "F9 - Quit Ostrel"]
    for row, text in zip([9, 13, 17], lines):
        expect(cell(help_box, 28, row, len(text)) == text, show(help_box))
    # The F2 pressed in the help box closes it; its scan code (60, '<') then reaches the line.
    expect(after_help[1].startswith("hi<"), show(after_help))
    expect(after_shell == after_help, "screen not restored\n" + show(after_shell))
    expect(r.file("shell_ran.txt") == b"args:0:\n", "shell: %r" % r.file("shell_ran.txt"))


def case_break_and_hangup():
    # An exec line keeps carrier while its command runs: the hang-up fails and leaves the
    # terminal area as it was; the boxes close without a trace.
    keys = "<Esc>x<wait 200>zz<wait 200><F7><F5><snap><F9><snap>N<snap><F9>Y"
    r = run(keys, env={"COM1": RAW_CAT})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    after, quit_box, after_no = r.screens[:3]
    expect(after[1].startswith("zz"), show(after))
    expect(all(row.strip() == "" for row in after[2:]), show(after))
    expect(cell(quit_box, 30, 10, 21) == "Q U I T   < Y / N > ?", show(quit_box))
    expect(cell(quit_box, 25, 9) == "╔" and cell(quit_box, 54, 11) == "╝", show(quit_box))
    expect(after_no == after, "quit box not closed\n" + show(after_no))


def case_received_glyphs():
    r = run("<Esc>x#<wait 4000><snap><F9>Y", env={"COM1": lambda d: recorder_setting(d)})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    text = terminal_text(r.screens[0])
    # Bytes 1..5 and 0x1B have glyphs (8 moves back over 6, 9 draws over it); 0x80..0xFE draw as their code page 437 characters.
    for glyph in "☺☻♥♦♣←ÇüéâäàåçαßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■":
        expect(glyph in text, "glyph %r missing\n%s" % (glyph, show(r.screens[0])))


def case_transfer_keys():
    keys = ("<Esc>x<wait 200>hi<wait 300><snap><F3><snap><Esc><wait 100><snap>"
            "<F4><snap><Esc><wait 100><snap>hi<wait 300><snap><F9>Y")
    r = run(keys, env={"COM1": RAW_CAT})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    before, upload, after_upload, download, after_download, typed = r.screens[:6]
    expect(cell(upload, 28, 10, 24) == "Use [A]scii or [X]modem?", show(upload))
    expect("U P L O A D" in upload[7], show(upload))
    expect("D O W N L O A D" in download[7], show(download))
    expect(after_upload == before and after_download == before, show(after_download))
    # The cursor is back where it was: the next echo continues the same line.
    expect(typed[1].startswith("hihi"), show(typed))


def case_ctrl_break():
    r = run("<Esc>x<wait 300>ab<wait 300><Break>", env={"COM1": RAW_CAT})
    expect(r.code == 255, "exit code %d: %s" % (r.code, r.stderr))
    final = r.screens[-1]
    expect(final[0].startswith(" F1-Help"), "screen cleared\n" + show(final))
    expect(any(row.startswith("ab^C") or row.startswith("^C") for row in final[1:]),
           show(final))


def quiet_line(command, speed=57600):
    """A fast raw line to a command that waits for one typed byte before it starts, so what it
    writes arrives in the terminal loop and not during the setup screen (no init string)."""
    return {"COM1": "exec:stty raw -echo; head -c 1 >/dev/null; " + command}, \
        {"OSTREL.CFG": config_record(speed=speed, init=b"")}


def case_zmodem_auto_start():
    # With PC_TRANSFERS=all, sz's greeting in the terminal starts a ZMODEM download without a
    # key: the file arrives under the name sz gave, the transfer window shows the outcome, and
    # the terminal screen comes back. Without the setting the greeting is only shown.
    data = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(6000))
    line, files = quiet_line("mkdir far && mv Auto.Bin.src far/Auto.Bin && cd far && sz Auto.Bin")
    files["Auto.Bin.src"] = data
    keys = "<Esc>x<wait 300>g<wait 8000><snap> <wait 500><snap><F9>Y"
    r = run(keys, env=dict(line, PC_TRANSFERS="all"), files=files)
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    outcome, after = r.screens[0], r.screens[1]
    expect(cell(outcome, 25, 8, 18) == "Zmodem download...", show(outcome))
    expect(cell(outcome, 25, 11, 34) == "Success!  File transfer completed.", show(outcome))
    expect(r.file("Auto.Bin") == data, "the file did not arrive whole")
    expect("Zmodem" not in "\n".join(after), "the window stayed\n" + show(after))
    r = run("<Esc>x<wait 300>g<wait 6000><snap><F9>Y", env=line, files=files)
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    expect(r.file("Auto.Bin") is None, "a download started without PC_TRANSFERS=all")
    expect("B00000000000000" in terminal_text(r.screens[0]),
           "the greeting was not shown\n" + show(r.screens[0]))
    # The resume setting takes "on" only; another value stops the program at start.
    r = run("<F9>Y", env={"PC_TRANSFER_RESUME": "yes"}, clock="virtual")
    expect(r.code == 1 and 'PC_TRANSFER_RESUME must be on or unset, not "yes"' in r.stderr,
           "exit code %d: %s" % (r.code, r.stderr))


def case_family_carrier_loss():
    # With PC_TRANSFERS=all, a YMODEM download chosen at F4 and a ZMODEM download that sz's
    # greeting starts, each from a sender killed three seconds in: the line drops, the transfer
    # window shows the failure outcome, and nothing of the file is left (no temporary file).
    data = bytes((i * 13 + (i >> 9)) & 0xFF for i in range(60000))
    for sender, keys in (("sb -k", "<F4>Y"), ("sz", "")):
        line, files = quiet_line("mkdir far && mv Cut.Bin.src far/Cut.Bin && cd far && "
                                 "exec timeout -s KILL 3 %s Cut.Bin" % sender)
        files["Cut.Bin.src"] = data
        r = run('<Esc>x<wait 300>g%s<until "Press any key" 30000><snap><Enter><wait 300><F9>Y'
                % keys, env=dict(line, PC_TRANSFERS="all"), files=files)
        expect(r.code == 0, "%s: exit code %d: %s" % (sender, r.code, r.stderr))
        outcome = r.screens[0]
        expect(cell(outcome, 25, 11, 35) == "Transfer ended!  Error or disk full",
               sender + "\n" + show(outcome))
        left = [n for n in os.listdir(r.folder) if n.startswith(".") or n == "Cut.Bin"]
        expect(not left, "%s left %s" % (sender, left))


def case_kermit_stops():
    # With PC_TRANSFERS=all, a Kermit download chosen at F4 from kermit -s, cancelled with Esc
    # or Ctrl-X five times, or from a sender killed two seconds in (the line drops): the
    # transfer window shows the failure outcome, and nothing of the file is left.
    data = bytes((i * 13 + (i >> 9)) & 0xFF for i in range(60000))
    for stop in ("<Esc>", "\x18" * 5, "cut"):
        kill = "timeout -s KILL 2 " if stop == "cut" else ""
        line, files = quiet_line("mkdir far && mv Cut.Bin.src far/Cut.Bin && cd far && "
                                 "exec %skermit -i -q -Y -s Cut.Bin" % kill)
        files["Cut.Bin.src"] = data
        keys = "" if stop == "cut" else "<wait 2000>" + stop
        r = run('<Esc>x<wait 300>g<F4>K%s<until "Press any key" 30000><snap><Enter><wait 300><F9>Y'
                % keys, env=dict(line, PC_TRANSFERS="all"), files=files)
        what = repr(stop)
        expect(r.code == 0, "%s: exit code %d: %s" % (what, r.code, r.stderr))
        outcome = r.screens[0]
        expect(cell(outcome, 25, 11, 35) == "Transfer ended!  Error or disk full",
               what + "\n" + show(outcome))
        left = [n for n in os.listdir(r.folder) if n.startswith(".") or n.lower() == "cut.bin"]
        expect(not left, "%s left %s" % (what, left))


def ansi_screen(rows):
    """The expected text of the terminal area: 24 blank rows with (row, column, text) placed,
    rows counted inside the area."""
    area = [[" "] * 80 for _ in range(24)]
    for r, c, text in rows:
        for i, ch in enumerate(text):
            area[r - 1][c - 1 + i] = ch
    return ["".join(line) for line in area]


def case_ansi_art():
    art = os.path.join(HERE, "data", "welcome.ans")
    env, files = quiet_line("cat '%s'" % art)
    env["PC_ANSI"] = "on"
    r = run("<Esc>x<wait 4300>!<wait 1500><snap><F9>Y", env=env, files=files)
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    s = r.screens[0]
    want = ansi_screen([
        (2, 10, "╔" + "═" * 58 + "╗"),
        (3, 10, "║"), (3, 26, "WELCOME TO THE PC SUITE BBS"), (3, 69, "║"),
        (4, 10, "╚" + "═" * 58 + "╝"),
        (6, 10, "█" * 56),
        (7, 10, "░░░▒▒▒▓▓▓███<--"),
        (9, 10, " Bright background "),
        (10, 10, " Reverse  normal"),
        (12, 1, "X" * 10),
        (14, 40, "+"), (15, 40, "*"), (16, 39, "-"),
        (18, 70, "0123456789A"), (19, 1, "BCDE"),
        (20, 1, "Saved and back"),
        (23, 1, "Art by the PC suite")])
    expect(s[0].startswith(" F1-Help │ 2-Dial"), show(s))
    for i, line in enumerate(want):
        expect(s[i + 1] == line, "row %d: %r, want %r\n%s" % (i + 2, s[i + 1], line, show(s)))

    # Without the driver the same bytes show as glyphs, sequences included.
    del env["PC_ANSI"]
    r = run("<Esc>x<wait 4300>!<wait 1500><snap><F9>Y", env=env, files=files)
    expect("←[2J" in terminal_text(r.screens[0]), show(r.screens[0]))


def case_ansi_keys():
    # Alt-A switches the driver on with a notice that goes by itself; then the cursor and
    # editing keys send their sequences, and a cursor position report is typed to the line.
    keys = ("<Esc>x<wait 300><F1><snap><Esc><Alt-A><wait 100><snap><wait 1500><snap>"
            "<Up><Down><Right><Left><Home><End><PgUp><PgDn><Ins><Del><F10>%<wait 500><snap>"
            "<Alt-A><wait 100><snap><Up>z<wait 300><F9>Y")
    r = run(keys, env={"COM1": lambda d: recorder_setting(d)})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    help_box, notice, after, report, notice_off = r.screens[:5]
    expect(cell(help_box, 28, 18, 19) == "Alt-A - ANSI on/off", show(help_box))
    expect(cell(notice, 34, 13, 14) == "ANSI screen on", show(notice))
    expect("ANSI" not in "\n".join(after), show(after))
    expect(cell(notice_off, 33, 13, 15) == "ANSI screen off", show(notice_off))
    data, _ = r.line_bytes()
    init = b"AT S7=30 S0=0 V1 E1 Q1 X1\r"
    keys_sent = b"\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[5~\x1b[6~\x1b[2~\x1b[3~"
    # '%' makes the far end send ESC [ 5 ; 10 H ESC [ 6 n: the report comes back typed.
    expect(data == init + keys_sent + b"%" + b"\x1b[05;10R" + b"z", "line got %r" % data)
    expect(report[5][9] == " " and "[" not in terminal_text(report), show(report))


def case_ansi_notice_bytes():
    # Bytes that come while Alt-A's notice is up close it; they land where they would have
    # without it, and what the notice covered comes back as it was.
    below = "\r\n" * 10 + " " * 30 + "under the box"
    for delay in ("0", "0.3"):
        env, files = quiet_line("sleep %s; printf 'XYZ%s'; sleep 5" % (delay, below))
        r = run("<Esc>x<wait 4300>!<Alt-A><wait 1500><snap><F9>Y", env=env, files=files)
        expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
        want = ansi_screen([(1, 1, "XYZ"), (11, 31, "under the box")])
        expect(r.screens[0][1:] == want, "bytes %s s after Alt-A:\n%s" % (delay, show(r.screens[0])))


def case_ansi_exec_term():
    env, files = quiet_line("printf 'TERM=%s LC_CTYPE=%s\\r\\n' \"$TERM\" \"$LC_CTYPE\"")
    r = run("<Esc>x<wait 4300>!<wait 500><snap><F9>Y", env=env, files=files)
    expect(r.screens[0][1].startswith("TERM=dumb"), show(r.screens[0]))
    env["PC_ANSI"] = "on"
    r = run("<Esc>x<wait 4300>!<wait 500><snap><F9>Y", env=env, files=files)
    expect(r.screens[0][1].startswith("TERM=pcsuite-ansi LC_CTYPE=C "), show(r.screens[0]))
    env["PC_ANSI"] = "yes"
    r = run("<Esc>x", env=env, files=files)
    expect(r.code == 1 and "PC_ANSI must be on or off" in r.stderr, r.stderr)


# The keys of the ANSI screen and the terminfo capability each must be.
ANSI_KEYS = [("Up", "kcuu1"), ("Down", "kcud1"), ("Right", "kcuf1"), ("Left", "kcub1"),
             ("Home", "khome"), ("End", "kend"), ("PgUp", "kpp"), ("PgDn", "knp"),
             ("Ins", "kich1"), ("Del", "kdch1"), ("Backspace", "kbs")]
# SGR parameters the driver works.
SGR_WORKED = {0, 1, 4, 5, 7, 8, 22, 24, 25, 27, 28, 39, 49} | set(range(30, 38)) | \
    set(range(40, 48)) | set(range(90, 98)) | set(range(100, 108))


def worked_by_the_driver(data):
    """Whether every byte of an output string is a control the screen works (BEL, BS, TAB, LF,
    CR) or an escape sequence the ANSI driver carries out."""
    import re
    pattern = re.compile(rb"[\x07\x08\x09\x0a\x0d]|\x1b[78]|\x1b\[([?=]?)([0-9;]*)([A-Za-z])")
    i = 0
    while i < len(data):
        m = pattern.match(data, i)
        if not m:
            return False
        if m.group(3):
            marker, params, final = m.group(1), m.group(2), m.group(3)
            numbers = [int(p) for p in params.split(b";") if p]
            if marker and not (params == b"7" and final in b"hl"):
                return False
            if final == b"m" and not set(numbers) <= SGR_WORKED:
                return False
            if not marker and final not in b"ABCDHfsuJKmn":
                return False
            if final == b"n" and numbers != [6]:
                return False
        i = m.end()
    return True


def case_ansi_terminal_type():
    # The terminal type an exec: command gets with the ANSI screen: every key ostrel sends is
    # the key its terminfo names (and it names no other), and every output string is one the
    # driver carries out.
    import curses
    env = {"PC_ANSI": "on",
           "COM1": lambda d: "exec:printf '%s\\n%s' \"$TERM\" \"$TERMINFO\" > term.txt; " +
           recorder_setting(d)[len("exec:"):]}
    files = {"OSTREL.CFG": config_record(speed=57600, init=b"")}
    keys = "".join("<%s>" % key for key, _ in ANSI_KEYS)
    r = run("<Esc>x<wait 4300>" + keys + "<wait 500><F9>Y", env=env, files=files)
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    term, terminfo = r.file("term.txt").decode().split("\n")
    expect(term == "pcsuite-ansi" and os.path.isdir(terminfo),
           "TERM=%s TERMINFO=%s" % (term, terminfo))
    os.environ["TERMINFO"] = terminfo
    curses.setupterm(term, os.open(os.devnull, os.O_WRONLY))
    sent, _ = r.line_bytes()
    want = b"".join(curses.tigetstr(cap) or b"?" for _, cap in ANSI_KEYS)
    expect(sent == want, "ostrel sent %r, the terminfo names %r" % (sent, want))
    listed = subprocess.run(["infocmp", "-1", "-x", "-q", term], capture_output=True, text=True,
                            env=dict(os.environ, TERMINFO=terminfo)).stdout
    names = [line.strip().rstrip(",").split("=")[0] for line in listed.splitlines()
             if line.startswith("\t") and "=" in line]
    keys_named = sorted(n for n in names if n.startswith("k"))
    expect(keys_named == sorted(cap for _, cap in ANSI_KEYS), "keys of the entry: %r" % keys_named)
    for name in names:
        if name.startswith("k") or name in ("acsc", "u6"):
            continue
        value = curses.tigetstr(name)
        if b"%" in value:
            value = curses.tparm(value, 1, 2, 1, 1, 1, 1, 1, 1, 1)
        expect(worked_by_the_driver(value), "%s=%r is not worked by the driver" % (name, value))


def case_ansi_dialog():
    # A real ncurses program on the terminal type ansi.sys: its box reads as on a PC.
    env, files = quiet_line("dialog --title Greeting --msgbox 'Hello from dialog' 8 40")
    env["PC_ANSI"] = "on"
    r = run("<Esc>x<wait 4300>!<wait 2500><snap><Enter><wait 500><F9>Y", env=env, files=files)
    s = r.screens[0]
    text = terminal_text(s)
    expect(s[0].startswith(" F1-Help │ 2-Dial"), show(s))
    top = [i for i, line in enumerate(s) if "┌" in line and "Greeting" in line]
    expect(len(top) == 1, "no box top\n" + show(s))
    t = top[0]
    left = s[t].index("┌")
    expect(s[t].rstrip().endswith("┐") and s[t].rstrip().index("┐") - left == 39, show(s))
    expect(s[t + 7][left] == "└" and s[t + 7][left + 39] == "┘", show(s))
    expect(any("│ Hello from dialog" in line for line in s[t:t + 7]), show(s))
    expect(any("<  OK  >" in line for line in s[t:t + 8]), show(s))
    for junk in ("←", "[0;", "Ã", "Â"):
        expect(junk not in text, "%r on the screen\n%s" % (junk, show(s)))


def case_ansi_bash():
    # bash's line editing with the arrow keys: Up twice recalls the first command. The line
    # starts as a terminal line does, so bash needs nothing done first.
    env = {"PC_ANSI": "on", "HISTFILE": "/dev/null", "PS1": "$ ",
           "COM1": "exec:exec bash --norc --noprofile -i 2>&1"}
    files = {"OSTREL.CFG": config_record(speed=57600, init=b"")}
    # The first prompt comes before the driver is installed: Enter asks for a new one.
    keys = ("<Esc>x<wait 2000><Enter><wait 300>echo one<Enter><wait 500>"
            "echo two<Enter><wait 500>"
            "<Up><Up><wait 300><snap><Enter><wait 500><snap><F9>Y")
    r = run(keys, env=env, files=files)
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    recalled, ran = r.screens[:2]
    lines = [line.rstrip() for line in ran[1:] if line.strip()]
    expect(lines[-7:] == ["$ echo one", "one", "$ echo two", "two", "$ echo one", "one", "$"],
           show(ran))
    expect(any(line.rstrip() == "$ echo one" for line in recalled[1:])
           and "←" not in terminal_text(recalled), show(recalled))


def case_tcp_greeting():
    # A tcp: host that greets the moment it is connected to, while the user is still on the
    # setup screen: the connection is made when the driver raises DTR, so the greeting is on
    # the screen, and what is typed reaches the host.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    got = []

    def serve():
        conn, _ = server.accept()
        conn.sendall(b"Welcome to the host\r\n")
        conn.settimeout(10)
        data = b""
        try:
            while not data.endswith(b"bye"):
                chunk = conn.recv(100)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        got.append(data)
        conn.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    files = {"OSTREL.CFG": config_record(speed=9600, init=b"")}
    r = run("<wait 500><Esc>x<wait 5000><snap>bye<wait 500><F9>Y", files=files,
            env={"COM1": "tcp:127.0.0.1:%d" % server.getsockname()[1]})
    thread.join(10)
    server.close()
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    expect(r.screens[0][1].startswith("Welcome to the host"), show(r.screens[0]))
    expect(got == [b"bye"], "the host got %r" % got)


def case_early_far_end_output():
    # A far end that writes while the user is still on the setup screen, before the driver serves
    # the UART: an exec: command (bash's first prompt) and a program on a pty that writes the
    # moment it opens the line. The line holds what they wrote until the driver raises RTS, so
    # the terminal shows all of it once it runs, without a key pressed first.
    def pty_peer(folder, done):
        link = os.path.join(folder, "line")
        until = time.monotonic() + 20
        while not os.path.lexists(link) and time.monotonic() < until:
            time.sleep(0.01)
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        os.write(fd, b"line one\r\nline two\r\nready$ ")
        done.wait(60)  # the line keeps its carrier until the run is over
        os.close(fd)

    def far_end(case):
        setting, expected = case
        env = {"HISTFILE": "/dev/null", "PS1": "$ ", "COM1": setting}
        done, peer = threading.Event(), None
        folder = tempfile.mkdtemp(prefix="ostrel-early-")
        if setting.startswith("pty:"):
            env["COM1"] = "pty:" + os.path.join(folder, "line")
            peer = threading.Thread(target=pty_peer, args=(folder, done), daemon=True)
            peer.start()
        # The keys leave the setup screen a second after the start, when the far end has long
        # written; the terminal runs 4 s after that (the modem pause).
        r = run('<wait 1000><Esc>x<until "%s" 20000><wait 4500><snap><F9>Y' % expected[-1],
                env=env, files={"OSTREL.CFG": config_record(speed=9600, init=b"")},
                folder=folder)
        done.set()
        if peer:
            peer.join(10)
        shutil.rmtree(folder, ignore_errors=True)
        return r

    cases = [("exec:exec bash --norc --noprofile -i 2>&1", ["$"]),
             ("pty:", ["line one", "line two", "ready$"])]
    with ThreadPoolExecutor(len(cases)) as pool:
        results = list(pool.map(far_end, cases))
    for (setting, expected), r in zip(cases, results):
        expect(r.code == 0, "%s: exit code %d: %s" % (setting, r.code, r.stderr))
        lines = [line.rstrip() for line in r.screens[0][1:] if line.strip()]
        # bash may first say that it has no job control (its standard error is not the
        # controlling terminal): the prompt is the last line.
        expect(lines[-len(expected):] == expected, "%s:\n%s" % (setting, show(r.screens[0])))


def case_exec_terminal_line():
    # An exec: command's line starts as a terminal line starts: what is typed is echoed and
    # read a line at a time, and a line feed written comes out as CR LF, so top's screen and an
    # interactive bash read as in any terminal, with the ANSI screen and without.
    files = {"OSTREL.CFG": config_record(speed=57600, init=b"")}
    for ansi in ("off", "on"):
        env = {"PC_ANSI": ansi, "COM1": "exec:head -n 1 >/dev/null; exec top -n 1"}
        r = run("<Esc>x<wait 4300><Enter><wait 2500><snap><F9>Y", env=env, files=files)
        expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
        s = r.screens[0]
        # Its summary, each line at the left edge (its first line may have scrolled away: top
        # ends with a line feed at the bottom row, and without the ANSI screen it writes more
        # lines than the area has).
        tasks = [i for i, line in enumerate(s) if line.startswith("Tasks:")]
        expect(tasks and s[tasks[0] + 1].startswith("%Cpu") and
               s[tasks[0] + 2].startswith("MiB Mem") and s[tasks[0] + 5].startswith("  PID"),
               "top with ANSI %s:\n%s" % (ansi, show(s)))
    env = {"HISTFILE": "/dev/null", "PS1": "$ ",
           "COM1": "exec:exec bash --norc --noprofile -i 2>&1"}
    r = run("<Esc>x<wait 4300><Enter><wait 300>echo hel<Backspace>llo<Enter><wait 500><snap>"
            "<F9>Y", env=env, files=files)
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    lines = [line.rstrip() for line in r.screens[0][1:] if line.strip()]
    expect(lines[-3:] == ["$ echo hello", "hello", "$"], "bash:\n" + show(r.screens[0]))


def case_first_xmodem_call():
    # The README's first XMODEM download as written: sx sends the notes.txt that run/ gets from
    # the build, F4, X, C and a name in lower case; the file is kept under the name in capitals,
    # its last block padded with Ctrl-Z.
    with open(os.path.join(os.path.dirname(OSTREL), "..", "share", "notes.txt"), "rb") as f:
        notes = f.read()
    r = run('<Esc>x<wait 4500><F4>XCgot.txt<Enter><until "Press any key" 30000><snap><Enter>'
            '<wait 300><F9>Y', files={"notes.txt": notes}, env={"COM1": "exec:sx -X notes.txt"})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    expect("File transfer completed" in terminal_text(r.screens[0]), show(r.screens[0]))
    padded = notes + b"\x1a" * (-len(notes) % 128)
    expect(r.file("GOT.TXT") == padded and r.file("got.txt") is None,
           "received %r" % sorted(os.listdir(r.folder)))


class TelnetBbs:
    """A telnet host that asks the caller's terminal type (RFC 1091), then sends a colour screen."""

    IAC, SB, SE, WILL, WONT, DO = 255, 250, 240, 251, 252, 253

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.answer, self.done = None, threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.server.accept()
        conn.settimeout(10)
        data = bytearray()

        def until(pattern):
            while pattern not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    raise OSError("closed")
                data.extend(chunk)

        try:
            conn.sendall(bytes([self.IAC, self.DO, 24]))
            until(bytes([self.IAC, self.WILL, 24]))
            # Asked until a name comes twice (RFC 1091), as a host that knows none of them does.
            self.answer = []
            while len(self.answer) < 2 or self.answer[-1] != self.answer[-2]:
                conn.sendall(bytes([self.IAC, self.SB, 24, 1, self.IAC, self.SE]))
                until(bytes([self.IAC, self.SE]))
                start = data.index(bytes([self.IAC, self.SB, 24, 0])) + 4
                end = data.index(bytes([self.IAC, self.SE]), start)
                self.answer.append(bytes(data[start:end]))
                del data[:end + 2]
            conn.sendall(b"\x1b[2J\x1b[1;31mANSI BBS\x1b[0m\r\n\x1b[5;10H\x1b[44mWelcome\x1b[0m")
            time.sleep(3)
        except OSError:
            pass
        finally:
            self.done.set()
            conn.close()


def case_ansi_telnet():
    bbs = TelnetBbs()

    def phonebook(folder):
        with open(os.path.join(folder, "phones.txt"), "w") as f:
            f.write("5551234 127.0.0.1:%d telnet\n" % bbs.port)

    r = run("<Esc>x<F2>T5551234<Enter><wait 3000><snap><F9>Y", setup=phonebook,
            env={"COM1": "modem", "PC_ANSI": "on",
                 "PC_MODEM_PHONEBOOK": lambda d: os.path.join(d, "phones.txt")})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    expect(bbs.answer == [b"PCSUITE-ANSI", b"ANSI", b"ANSI"],
           "terminal types answered: %r" % bbs.answer)
    s = r.screens[0]
    expect(s[1].rstrip() == "ANSI BBS" and cell(s, 10, 6, 7) == "Welcome", show(s))


# ------------------------------------------------------- today's serial devices (socat as the device)

QUIET_CONFIG = {"OSTREL.CFG": config_record(speed=1200, init=b"")}


class SocatDevice:
    """A socat pty pair standing in for a USB adapter, plugged in, in a new folder: the program
    opens the link `dev`, the test talks through the link `far`. stop() is the adapter
    unplugged, start() plugged in."""

    def __init__(self, prefix):
        folder = tempfile.mkdtemp(prefix=prefix)
        headless._made.append(folder)
        self.folder = folder
        self.dev = os.path.join(folder, "dev")
        self.far_path = os.path.join(folder, "far")
        self.proc = None
        self.far = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            ["socat", "PTY,link=%s,raw,echo=0" % self.dev, "PTY,link=%s,raw,echo=0" % self.far_path])
        deadline = time.monotonic() + 20
        while not (os.path.exists(self.dev) and os.path.exists(self.far_path)):
            expect(time.monotonic() < deadline and self.proc.poll() is None, "socat did not start")
            time.sleep(0.01)
        self.far = os.open(self.far_path, os.O_RDWR | os.O_NOCTTY)

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.far, view[:4096]):]

    def stop(self):
        if self.far is not None:
            os.close(self.far)
            self.far = None
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=20)
            self.proc = None


class LiveRun:
    """ostrel headless on the real clock while the test acts as the far end; standard error is
    read as it comes, each line with its arrival time."""

    def __init__(self, folder, keys, env):
        with open(os.path.join(folder, "keys.txt"), "w") as f:
            f.write(keys)
        for name, data in QUIET_CONFIG.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        full = {k: v for k, v in os.environ.items()
                if not (k.startswith("PC_") or k.startswith("COM") or k == "LPT1")}
        full.update(PC_DISPLAY="headless", PC_CLOCK="real", PC_KEYS="keys.txt",
                    PC_SCREEN="screen.txt", PC_LINE_LOG="line.log", PC_LINE_TRACE="trace.txt")
        full.update(env)
        self.folder = folder
        self.started = time.monotonic()
        self.proc = subprocess.Popen([OSTREL], cwd=folder, env=full, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.errors = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            self.errors.append((time.monotonic(), raw.decode("utf-8", "replace").rstrip("\n")))

    def wait_for(self, what, timeout_s=30):
        """The arrival time of the first standard-error line containing what."""
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            for t, text in list(self.errors):
                if what in text:
                    return t
            time.sleep(0.005)
        raise Failure("no %r on standard error: %r" % (what, self.errors))

    def line_log(self):
        path = os.path.join(self.folder, "line.log")
        return open(path, "rb").read() if os.path.exists(path) else b""

    def finish(self, timeout_s=60):
        code = self.proc.wait(timeout=timeout_s)
        self.reader.join(timeout=5)
        screens = headless.read_snapshots(os.path.join(self.folder, "screen.txt"))
        trace = open(os.path.join(self.folder, "trace.txt")).read().splitlines()
        return code, screens, trace


def trace_times(trace, what):
    return [float(line.split()[0]) for line in trace if what in line]


def termios2(path):
    """c_cflag and the output speed of a serial device (TCGETS2: any rate, standard or not)."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        buf = fcntl.ioctl(fd, 0x802C542A, bytes(44))
    finally:
        os.close(fd)
    cflag = struct.unpack_from("<I", buf, 8)[0]
    return cflag, struct.unpack_from("<I", buf, 40)[0]


def case_line_rate():
    # At ,115200 the UART paces at 115200 whatever the file's 1200 programs: 23,040 bytes take
    # 2 s on the line (192 s at 1200), and the device runs at the rate.
    device = SocatDevice("ostrel-rate-")
    try:
        live = LiveRun(device.folder, "<Esc>x<wait 6000><F9>Y", {"COM1": device.dev + ",115200"})
        live.wait_for("COM1 runs at 115200 bps, whatever rate the program sets")
        device.write(bytes(0x41 + i % 26 for i in range(23040)))
        deadline = time.monotonic() + 30
        while len(live.line_log()) < 23040 and time.monotonic() < deadline:
            time.sleep(0.05)
        cflag, ospeed = termios2(device.dev)
        code, screens, trace = live.finish()
    finally:
        device.stop()
    expect(code == 0, "exit code %d: %r" % (code, live.errors))
    expect(live.line_log() == bytes(0x41 + i % 26 for i in range(23040)),
           "line log holds %d bytes" % len(live.line_log()))
    received = trace_times(trace, " recv ")
    span = received[-1] - received[0]
    # Paced at the line rate (not poured in at once), and all there within 2.4 s.
    expect(1.8 <= span <= 2.4, "23040 bytes took %.3f s on the line" % span)
    expect(any("format 115200 8N1" in line for line in trace), "\n".join(trace[:12]))
    expect(ospeed == 115200 and cflag & 0o10017 == termios.B115200,
           "device at %d bps (cflag %o)" % (ospeed, cflag))

    # A rate that is not standard is set exactly; ",direct" may come first.
    device.start()
    try:
        live = LiveRun(device.folder, "<Esc>x<wait 500><F9>Y",
                       {"COM1": device.dev + ",direct,250000"})
        live.wait_for("COM1 runs at 250000 bps")
        time.sleep(0.5)
        _, ospeed = termios2(device.dev)
        code, _, trace = live.finish()
    finally:
        device.stop()
    expect(code == 0 and ospeed == 250000, "exit %d, device at %d bps" % (code, ospeed))
    expect(any("format 250000 8N1" in line for line in trace), "\n".join(trace[:12]))

    # The other lines that take a rate: the UART runs at it (the trace's format line).
    for setting in ["pty,57600", "pty:%s,921600", "tcp:127.0.0.1:9,300"]:
        setting = setting.replace("%s", os.path.join(device.folder, "link"))
        rate = setting.rsplit(",", 1)[1]
        r = run("<Esc>x<wait 100><F9>Y", files=QUIET_CONFIG, clock="virtual",
                env={"COM1": setting, "PC_LINE_TRACE": "trace.txt"})
        trace = r.file("trace.txt").decode()
        expect(r.code == 0 and ("COM1 runs at %s bps" % rate) in r.stderr
               and ("format %s 8N1" % rate) in trace and "format 1200" not in trace,
               "%s: %d %r\n%s" % (setting, r.code, r.stderr, trace))

    bad = [("/dev/null,49", '"49" is not a line rate (50 to 4000000)'),
           ("/dev/null,4000001", '"4000001" is not a line rate'),
           ("/dev/null,direct,direct", '"direct" is not an option here'),
           ("/dev/null,fast", '"fast" is not an option here'),
           ("tcp:127.0.0.1:1,direct", '"direct" is not an option here (the options are ",RATE",'),
           ("pty,9600,19200", '"19200" is not an option here')]
    for setting, message in bad:
        r = run("<Esc>", env={"COM1": setting})
        expect(r.code == 1 and ("COM1=%s: " % setting) in r.stderr and message in r.stderr
               and r.stderr.count("\n") == 1, "%s: %d %r" % (setting, r.code, r.stderr))


def case_line_maps():
    # The far end sends "a LF b CR LF c CR d LF" on '*'; Enter and Ctrl-J are typed after.
    received = {
        "": ["a", " b", "d", ""],
        "INLCRNL": ["a", "b", "d", ""],
        "ICRNL": ["a", " b", "", "  c", "   d"],
        "IGNCR": ["a", " b", "  cd", ""],
        "ONLCRNL": ["a", " b", "d", ""],
        "ocrnl": ["a", " b", "d", ""],
    }
    sent = {"ONLCRNL": b"\r\r\n", "ocrnl": b"\n\n"}

    def with_map(names):
        return run("<Esc>x*<wait 500><snap><Enter><Ctrl-J><wait 300><F9>Y", files=QUIET_CONFIG,
                   env={"COM1": lambda d: recorder_setting(d), "PC_MAP": names})

    # The runs wait on the real clock (the setup screen's modem pause): all at once.
    with ThreadPoolExecutor(len(received)) as pool:
        results = dict(zip(received, pool.map(with_map, received)))
    for names, rows in received.items():
        r = results[names]
        expect(r.code == 0, "PC_MAP=%s: exit code %d: %s" % (names, r.code, r.stderr))
        s = r.screens[0]
        got = [line.rstrip() for line in s[1:1 + len(rows)]]
        expect(got == rows, "PC_MAP=%s\n%s" % (names, show(s)))
        data, _ = r.line_bytes()
        expect(data == b"*" + sent.get(names, b"\r\n"), "PC_MAP=%s: line got %r" % (names, data))
    r = run("<Esc>", env={"COM1": "none", "PC_MAP": "INLCRNL,LFCRLF"})
    expect(r.code == 1 and "PC_MAP: \"LFCRLF\" is not a map" in r.stderr, r.stderr)


def case_replug():
    device = SocatDevice("ostrel-replug-")
    try:
        live = LiveRun(device.folder, "<Esc>x<wait 9000><snap><F9>Y", {"COM1": device.dev})
        time.sleep(5)  # the terminal loop runs from about 4 s
        device.write(b"before\r\n")
        time.sleep(0.3)
        unplugged = time.monotonic()
        device.stop()
        gone = live.wait_for("COM1: %s is gone, waiting for it" % device.dev)
        expect(gone - unplugged <= 1.0, "the notice came %.3f s after the unplug" % (gone - unplugged))
        time.sleep(0.5)
        device.start()
        plugged = time.monotonic()
        seen = None
        while seen is None and time.monotonic() < plugged + 10:
            device.write(b"after\r\n")
            time.sleep(0.1)
            if b"after" in live.line_log():
                seen = time.monotonic()
        expect(seen is not None and seen - plugged <= 2.0,
               "the far end's bytes came %s s after the replug" % (seen and seen - plugged))
        live.wait_for("COM1: %s is back" % device.dev)
        code, screens, trace = live.finish()
    finally:
        device.stop()
    expect(code == 0, "exit code %d: %r" % (code, live.errors))
    off, on = trace_times(trace, "carrier off"), trace_times(trace, "carrier on")
    expect(len(off) == 1 and len(on) == 2 and on[0] < off[0] < on[1], "\n".join(trace))
    s = screens[0]
    expect(s[1].rstrip() == "before" and s[2].rstrip() == "after", show(s))


def case_session_log():
    # Lines of every kind, then an XMODEM send to rx: the log gets one stamped line each.
    text = b"login: guest\r\nCP437 \x82t\x82\x07\x1b[0m\r\n\r\nno CR\nlast"
    with open(os.path.join(HERE, "data", "welcome.ans"), "rb") as f:
        upload = f.read()[:300]
    before = "kept from an earlier run\n"

    def setup(folder):
        with open(os.path.join(folder, "session.log"), "w") as f:
            f.write(before)
        with open(os.path.join(folder, "text.bin"), "wb") as f:
            f.write(text)
        with open(os.path.join(folder, "UP.BIN"), "wb") as f:
            f.write(upload)

    start = time.time()
    r = run('<Esc>x<wait 5000><F3>XUP.BIN<Enter><until "Press any key" 60000><Enter>'
            '<wait 300><F9>Y',
            setup=setup, files={"OSTREL.CFG": config_record(speed=9600, init=b"")},
            env={"COM1": "exec:stty raw -echo; stty raw -echo <&1; cat text.bin; exec rx -X got.bin",
                 "PC_SESSION_LOG": "session.log"})
    end = time.time()
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    expect(open(r.path("got.bin"), "rb").read()[:300] == upload, "rx did not get the file")
    log = open(r.path("session.log"), encoding="utf-8").read()
    expect(log.startswith(before), "the old content was not kept:\n" + log)
    lines = log[len(before):].splitlines()
    stamp = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d) (.*)$")
    parsed = [stamp.match(line) for line in lines]
    expect(all(parsed), "a line without its stamp:\n" + log)
    times = [datetime.fromisoformat(m.group(1)).timestamp() for m in parsed]
    expect(all(start - 1 <= t <= end + 1 for t in times) and times == sorted(times),
           "stamps outside the run (%f..%f): %r" % (start, end, times))
    texts = [m.group(2) for m in parsed]
    # rx's first NAKs (^U) come before the upload starts, after "last"; after the transfer only
    # what rx may still send can follow.
    want = ["login: guest", "CP437 \u00e9t\u00e9\\^G\\^\\[\\[0m", "", "no CR", r"last(\^U)*",
            r"transfer XMODEM send UP\.BIN: 384 bytes, completed"]
    expect(len(texts) >= len(want) and all(re.fullmatch(w, t) for w, t in zip(want, texts))
           and all(re.fullmatch(r"(\^.)*", t) for t in texts[len(want):]), "log lines: %r" % texts)

    # A line is stamped when it started, however long it waits for its end (the far end waits
    # until the terminal loop reads the line).
    far = ("exec:stty raw -echo; /usr/bin/python3 -c \"import os,time; time.sleep(6); "
           "open('t0','w').write(repr(time.time())); os.write(1, b'slow'); time.sleep(3); "
           "os.write(1, b' line\\r\\nnext\\r\\n'); time.sleep(30)\"")
    r = run('<Esc>x<until "next" 30000><wait 200><F9>Y', files=QUIET_CONFIG,
            env={"COM1": far, "PC_SESSION_LOG": "slow.log"})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    t0 = float(open(r.path("t0")).read())
    parsed = [stamp.match(line) for line in open(r.path("slow.log"), encoding="utf-8")]
    got = [(datetime.fromisoformat(m.group(1)).timestamp(), m.group(2)) for m in parsed if m]
    expect([t for _, t in got] == ["slow line", "next"] and abs(got[0][0] - t0) < 1.0
           and got[1][0] - got[0][0] > 2.0, "t0 %f, log %r" % (t0, got))

    for path, reason in [("missing/session.log", "No such file or directory"),
                         (".", "a folder")]:
        r = run("<Esc>", env={"COM1": "none", "PC_SESSION_LOG": path})
        expect(r.code == 1 and r.stderr.count("\n") == 1 and
               "cannot write the session log %s (PC_SESSION_LOG): %s" % (path, reason) in r.stderr,
               "%s: %d %r" % (path, r.code, r.stderr))


def case_until():
    # The far end prints "login: " 3 s after it starts; the script answers it when it comes.
    far = ("exec:/usr/bin/python3 -c \"import os,time; open('t0','w').write("
           "str(time.monotonic_ns() // 1000)); time.sleep(3); os.write(1, b'login: ')\"; "
           "exec /usr/bin/python3 %s line.log" % RECORDER)
    r = run('<Esc>x<until "login:" 5000>guest<Enter><wait 500><snap><F9>Y', files=QUIET_CONFIG,
            env={"COM1": far})
    expect(r.code == 0, "exit code %d: %s" % (r.code, r.stderr))
    data, times = r.line_bytes()
    t0 = int(open(r.path("t0")).read())
    expect(data == b"guest\r" and times[0] - t0 >= 3_000_000,
           "line got %r, %s us after the start" % (data, times and times[0] - t0))
    expect(r.screens[0][1].startswith("login: "), show(r.screens[0]))

    # Text that never comes: exit code 124 and one line naming the script line.
    r = run('<Esc>x\n<wait 100>\n<until "Password:" 1500>secret<Enter>', files=QUIET_CONFIG,
            env={"COM1": RAW_CAT + " >/dev/null"})
    expect(r.code == 124, "exit code %d: %s" % (r.code, r.stderr))
    expect(r.stderr == 'key script line 3: "Password:" did not come within 1500 ms\n',
           repr(r.stderr))
    # The screen too: on the virtual clock, the setup screen's own text.
    r = run('<until "Enter (A-F or Esc):" 100><snap><Esc>x<wait 100><F9>Y',
            env={"COM1": RAW_CAT + " >/dev/null"}, clock="virtual")
    expect(r.code == 0 and "OSTREL" in r.screens[0][1], "%d %s" % (r.code, r.stderr))
    for script, message in [('<until login 5>', 'needs the text in double quotes'),
                            ('<until "login" >', 'needs a number of milliseconds'),
                            ('<until "login 5>', 'has no closing quote')]:
        r = run(script, env={"COM1": "none"})
        expect(r.code == 1 and message in r.stderr, "%s: %r" % (script, r.stderr))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    name = sys.argv[2]
    try:
        CASES[name]()
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        sys.exit(1)
    finally:
        headless.cleanup()
    print("ok %s" % name)
