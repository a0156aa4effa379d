#!/usr/bin/python3
"""Host notices in a real terminal: ostrel in tmux with COM1=pty and with a tcp: line that is
refused. The notice is on the bottom row as soon as the screen is (the tcp: line's once the
setup screen is left, when the driver raises DTR and the line connects), the pty it names can be
opened by picocom, the rest of the PC screen is untouched, and when the notice is over the
screen is exactly the one of a run without it. After the program ends, the notice is on
standard error too. A terminal made smaller than 80 x 25 still shows the notice on its bottom
row, under its request to be made larger.

Usage: notices_tmux_test.py OSTREL_BINARY
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import Checks, Pane, require_tmux  # noqa: E402

OSTREL = os.path.abspath(sys.argv[1])
NOTICE_S = 5.0  # how long a notice stays on screen
check = Checks()


def setup_shown(rows):
    return any("Esc saves the settings" in r for r in rows)


def run(tag, com1, folder):
    """Starts ostrel on the setup screen with COM1=com1; returns the pane and the rows seen
    once the setup screen is up."""
    os.makedirs(folder)
    pane = Pane(tag, OSTREL, folder, {"COM1": com1})
    rows = pane.wait_for(setup_shown)
    return pane, rows


def leave_setup(pane):
    """Esc saves the settings and opens the port; returns the rows once it asks for a key."""
    pane.keys("Escape")
    return pane.wait_for(lambda rows: "press any key to start" in "\n".join(rows[:23]))


def quit_from_setup(pane, left=False):
    """Esc (unless the setup screen was left) and a key start the terminal, F9 and Y quit;
    returns the exit code."""
    if not left:
        leave_setup(pane)
    pane.keys("Enter")
    pane.wait_for(lambda rows: "9-Quit" in rows[0])
    time.sleep(0.3)
    pane.keys("F9")
    pane.wait_for(lambda rows: "Q U I T" in "\n".join(rows))
    pane.keys("y")
    return pane.wait_exit()


def notice_case(top, tag, com1, pattern, reference, on_leaving=False):
    pane, rows = run(tag, com1, os.path.join(top, tag))
    try:
        check(tag + ": setup screen shown", setup_shown(rows), rows)
        if on_leaving:
            leave_setup(pane)
        # The notice comes with the screen: at the latest a second after it.
        rows = pane.wait_for(lambda r: re.search(pattern, r[24]), timeout_s=1.0)
        m = re.search(pattern, rows[24])
        check(tag + ": notice on the bottom row within a second", m, rows[24])
        check(tag + ": rows 1 to 24 as without a notice", rows[:24] == reference[:24],
              "\n".join(rows[:24]))
        if tag == "pty" and m:
            path = m.group(1)
            got = subprocess.run(["picocom", "-q", "-X", "-b", "9600", path],
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                 timeout=10)
            check("pty: picocom opens " + path, got.returncode == 0, got.stdout + got.stderr)
        # Over after a few seconds: the PC's bottom row is back.
        rows = pane.wait_for(lambda r: r == reference, timeout_s=NOTICE_S + 3)
        check(tag + ": screen exactly as without a notice after it", rows == reference,
              "\n".join(rows))
        code = quit_from_setup(pane, on_leaving)
        check(tag + ": ends with exit code 0", code == 0, code)
        after = "\n".join(pane.rows())
        check(tag + ": notice on standard error after the screen is handed back",
              re.search(pattern, after), after)
    finally:
        pane.kill()


def small_terminal_case(top):
    """A terminal smaller than 80 x 25 shows its request to be made larger, and a host notice
    still on its bottom row; made large again, the PC screen is back."""
    os.makedirs(os.path.join(top, "small"))
    pane = Pane("small", OSTREL, os.path.join(top, "small"), {"COM1": "pty"})
    try:
        pane.tmux("resize-window", "-t", "p", "-x", "70", "-y", "20")
        rows = pane.wait_for(lambda r: any("at least 80 x 25" in row for row in r) and
                             "COM1 is the pty" in r[19])
        check("small: the request to make it larger", any("at least 80 x 25" in r for r in rows),
              "\n".join(rows))
        check("small: the notice on the bottom row of the smaller terminal",
              re.match(r" COM1 is the pty /dev/pts/[0-9]+ *$", rows[19].rstrip() + " "), rows[19])
        pane.tmux("resize-window", "-t", "p", "-x", "80", "-y", "25")
        rows = pane.wait_for(setup_shown)
        check("small: the setup screen once it is large enough", setup_shown(rows),
              "\n".join(rows))
        check("small: ends with exit code 0", quit_from_setup(pane) == 0)
    finally:
        pane.kill()


def main():
    require_tmux()
    if not shutil.which("picocom"):
        print("picocom is not installed")
        sys.exit(1)
    top = tempfile.mkdtemp(prefix="host-notices-")
    try:
        # The same setup screen without any notice (the built-in modem has nothing to tell).
        pane, _ = run("ref", "modem", os.path.join(top, "ref"))
        time.sleep(0.5)
        reference = pane.rows()
        # And once it is left, before a key starts the terminal.
        leave_setup(pane)
        time.sleep(0.5)
        left_reference = pane.rows()
        pane.kill()
        notice_case(top, "pty", "pty", r"COM1 is the pty (/dev/pts/[0-9]+)", reference)
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        port = server.getsockname()[1]
        server.close()  # nobody listens there now
        notice_case(top, "tcp", "tcp:127.0.0.1:%d" % port,
                    r"COM1 \(tcp:127\.0\.0\.1:%d\) cannot connect: Connection refused" % port,
                    left_reference, on_leaving=True)
        small_terminal_case(top)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    check.finish()


main()
