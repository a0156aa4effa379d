#!/usr/bin/python3
"""The host terminal's title while ostrel runs in tmux (#{pane_title}): the program, the port,
its format and the carrier, "online" after a dial; the title the pane had before, once ostrel
has ended. A phone-book line that holds a title-setting sequence (ESC ] 0 ; TITLE BEL) is told
on the bottom row and on standard error with the sequence made visible: it never sets a title.

Usage: title_tmux_test.py OSTREL_BINARY
"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import Checks, Pane, require_tmux  # noqa: E402

OSTREL = os.path.abspath(sys.argv[1])
check = Checks()


def wait_title(pane, want, timeout_s=10.0):
    deadline = time.monotonic() + timeout_s
    while True:
        title = pane.tmux("display", "-p", "-t", "p", "#{pane_title}").strip()
        if title == want or time.monotonic() > deadline:
            return title
        time.sleep(0.05)


def main():
    require_tmux()
    folder = tempfile.mkdtemp(prefix="host-title-")
    book = os.path.join(folder, "book")
    with open(book, "wb") as f:
        f.write(b"\x1b]0;TITLE\x07 here\n")
    pane = Pane("title", OSTREL, folder, {"COM1": "modem", "PC_MODEM_PHONEBOOK": "book"})
    try:
        pane.tmux("select-pane", "-t", "p", "-T", "the user's title")
        pane.wait_for(lambda rows: any("Esc saves the settings" in r for r in rows))
        rows = pane.wait_for(lambda rows: "^[]0;TITLE^G" in rows[24])
        check("the phone-book line told on the bottom row, made visible",
              "^[]0;TITLE^G" in rows[24], rows[24])
        title = wait_title(pane, "ostrel")
        check("the program's name while the port is not set up", title == "ostrel", title)
        pane.keys("Escape")
        pane.wait_for(lambda rows: "press any key to start" in "\n".join(rows))
        pane.keys("Enter")
        title = wait_title(pane, "ostrel - COM1 1200 8N1 - offline")
        check("port, format and no carrier", title == "ostrel - COM1 1200 8N1 - offline", title)
        pane.wait_for(lambda rows: "9-Quit" in rows[0], timeout_s=20)
        pane.keys("F2")
        time.sleep(0.3)
        pane.keys("t")
        time.sleep(0.3)
        pane.text("1234")
        pane.keys("Enter")
        title = wait_title(pane, "ostrel - COM1 1200 8N1 - online")
        check("online after the dial", title == "ostrel - COM1 1200 8N1 - online", title)
        pane.wait_for(lambda rows: "echo service" in "\n".join(rows))
        time.sleep(0.5)
        pane.keys("F9")
        pane.wait_for(lambda rows: "Q U I T" in "\n".join(rows))
        pane.keys("y")
        code = pane.wait_exit()
        check("ostrel ends with 0", code == 0, code)
        title = wait_title(pane, "the user's title")
        check("the old title is back", title == "the user's title", title)
        after = "\n".join(pane.rows())
        check("the phone-book line on standard error, made visible", "^[]0;TITLE^G" in after,
              after)
    finally:
        pane.kill()
        shutil.rmtree(folder, ignore_errors=True)
    check.finish()


main()
