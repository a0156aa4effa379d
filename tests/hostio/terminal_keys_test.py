#!/usr/bin/python3
"""Key decoding of the terminal back end for each terminal type, through a real pty.

For every TERM value the probe runs on a pty and receives the exact strings that the terminal
type's terminfo entry says its keys send (tput -T TERM CAP), plus the plain control bytes; the
logged key words must be the PC's. The bytes the probe writes to the terminal are checked too:
screen cells holding ESC and other control bytes must never reach the terminal raw.
"""
import os
import pty
import select
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probe_driver as pd  # noqa: E402

TERMS = ["xterm", "xterm-256color", "screen", "tmux-256color", "linux"]

CAPS = [("kf%d" % (i + 1), pd.F_KEYS[i]) for i in range(10)] + [
    ("kcuu1", pd.UP), ("kcud1", pd.DOWN), ("kcub1", pd.LEFT), ("kcuf1", pd.RIGHT),
    ("kpp", pd.PGUP), ("knp", pd.PGDN), ("khome", pd.HOME), ("kend", pd.END),
    ("kich1", pd.INS), ("kdch1", pd.DEL),
]

PLAIN = [
    (b"\r", pd.ENTER), (b"\x7f", pd.BACKSPACE), (b"\x08", pd.BACKSPACE), (b"\t", pd.TAB),
    (b"\x01", pd.CTRL_A), (b"\x1bx", pd.ALT_X), (b"\x1c", pd.BREAK), (b"a", "1E61"),
    (b"\x1b", pd.ESC), (b"\xc3\xa9", "0082"),  # e-acute is code page 437 byte 0x82
    # Keys with modifiers as xterm-style terminals send them.
    (b"\x1b[1;5D", "7300"), (b"\x1b[1;5C", "7400"), (b"\x1b[5;5~", "8400"),
    (b"\x1b[1;3P", "6800"), (b"\x1b[15;5~", "6200"), (b"\x1b[1;2A", pd.UP),
    # A sequence no key table knows is dropped whole; the key after it comes through.
    (b"\x1b[99;9zq", "1071"), (b"\x1bO~q", "1071"),
]

# More keys with Shift, Ctrl and Alt, and the other control characters, with the words the PC
# keyboard gives for them.
MORE = [
    (b"\x1b[23;2~", "8700"), (b"\x1b[24;5~", "8A00"), (b"\x1b[23;3~", "8B00"),
    (b"\x1b[1;3A", "9800"), (b"\x1b[3;5~", "9300"), (b"\x1b[2;3~", "A200"),
    (b"\x1b[6;3~", "A100"), (b"\x1b[1;2Q", "5500"), (b"\x1d", "1B1D"), (b"\x1e", "071E"),
    (b"\x1f", "0C1F"), (b"\x00", "0300"), (b"\x1b5", "7C00"), (b"\x1bQ", "1000"),
]


def terminfo_string(term, cap):
    out = subprocess.run(["tput", "-T", term, cap], capture_output=True)
    return out.stdout if out.returncode == 0 else None


def run_one(probe, term):
    work = pd.fresh_dir("keys")
    log = os.path.join(work, "keys.log")
    env = {k: v for k, v in os.environ.items() if not k.startswith("PC_")}
    env.update({"TERM": term, "PC_DISPLAY": "terminal", "PC_CLOCK": "real", "LANG": "C.UTF-8",
                "LINES": "30", "COLUMNS": "100"})
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(work)
            os.execve(probe, [probe, log], env)
        finally:
            os._exit(127)
    import fcntl
    import struct
    import termios
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    output = bytearray()

    def pump():
        while True:
            r, _, _ = select.select([master], [], [], 0)
            if not r:
                return
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            if not chunk:
                return
            output.extend(chunk)

    def settle(quiet_s=0.15):
        """Reads the pty until it has been quiet for quiet_s."""
        while True:
            pump()
            n = len(output)
            time.sleep(quiet_s)
            pump()
            if len(output) == n:
                return

    failures = []
    if pd.wait_for_lines(log, 1, pump=pump)[:1] != ["READY"]:
        failures.append("%s: probe did not start: %r" % (term, bytes(output[-400:])))
    else:
        keys = []
        for cap, word in CAPS:
            s = terminfo_string(term, cap)
            if s:
                keys.append((cap, s, word))
            else:
                failures.append("%s: tput knows no %s" % (term, cap))
        keys += [(repr(b), b, w) for b, w in PLAIN + MORE]
        for name, seq, word in keys:
            before = len(pd.log_lines(log))
            os.write(master, seq)
            lines = pd.wait_for_lines(log, before + 1, pump=pump)
            got = lines[before] if len(lines) > before else "(nothing)"
            if got != word:
                failures.append("%s: %s %r gave %s, want %s" % (term, name, seq, got, word))
            # A lone byte after ESC must not merge with it: let the Esc time-out pass.
            pd.wait_for_lines(log, before + 2, timeout_s=0.05, pump=pump)
        # Only what changed is sent: nothing for a key that changes no cell, a few bytes for
        # one changed cell.
        for key, changed, most in ((b"a", False, 0), (b"C", True, 80)):
            settle()
            before_bytes = len(output)
            before = len(pd.log_lines(log))
            os.write(master, key)
            pd.wait_for_lines(log, before + (2 if changed else 1), pump=pump)
            settle()
            sent = len(output) - before_bytes
            if sent > most:
                failures.append("%s: %r made %d bytes of output, want at most %d: %r"
                                % (term, key, sent, most, bytes(output[before_bytes:])))
        os.write(master, b"~")
    try:
        os.waitpid(pid, 0)
    except ChildProcessError:
        pass
    pump()
    raw = bytes(output)
    for bad in (b"\x1b]0;PWNED", b"\x1b[2J\x1b]", b"\x1bc"):
        if bad in raw:
            failures.append("%s: screen cells reached the terminal raw: %r" % (term, bad))
    if "PWNED".encode() not in raw:
        failures.append("%s: the hostile row was not drawn" % term)
    if "\u2190]0;PWNED\u2022\u2190c".encode() not in raw:
        failures.append("%s: control bytes not shown as glyphs" % term)
    shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    probe = os.path.abspath(sys.argv[1])
    failures = []
    for term in TERMS:
        if subprocess.run(["infocmp", term], capture_output=True).returncode != 0:
            print("skip %s: no terminfo entry" % term)
            continue
        f = run_one(probe, term)
        print("%s: %s" % (term, "ok" if not f else "%d failures" % len(f)))
        failures += f
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (len(TERMS) - len({f.split(":")[0] for f in failures}),
                                    len({f.split(":")[0] for f in failures})))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
