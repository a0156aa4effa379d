#!/usr/bin/python3
"""ostrel in a real terminal: tmux runs it on its ncursesw back end, and the test reads the
pane back with its colours.

Usage: ostrel_tmux_test.py OSTREL_BINARY
Checks: the status bar is white on blue, boxes are cyan on blue, F1, F6, F8 and F9 work, received
bytes of every value are drawn as glyphs (control sequences from the line never reach the host
terminal), the shell gets the host terminal and gives the screen back with what arrived
meanwhile, and the program ends with exit code 0 and the terminal modes restored.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

OSTREL = os.path.abspath(sys.argv[1])
HERE = os.path.dirname(os.path.abspath(__file__))
RECORDER = os.path.join(HERE, "line_recorder.py")
folder = tempfile.mkdtemp(prefix="ostrel-tmux-")
socket_name = "ostrel-test-%d" % os.getpid()


def tmux(*args, check=True):
    return subprocess.run(["tmux", "-L", socket_name, "-f", "/dev/null"] + list(args),
                          capture_output=True, text=True, check=check).stdout


# Colour of the SGR parameters as (kind, index): ("fg", 15) for white and so on.
def apply_sgr(params, state):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            state.update(fg=7, bg=0, bold=False)
        elif c == 1:
            state["bold"] = True
        elif c == 22:
            state["bold"] = False
        elif 30 <= c <= 37:
            state["fg"] = c - 30
        elif 90 <= c <= 97:
            state["fg"] = c - 90 + 8
        elif 40 <= c <= 47:
            state["bg"] = c - 40
        elif 100 <= c <= 107:
            state["bg"] = c - 100 + 8
        elif c == 39:
            state["fg"] = 7
        elif c == 49:
            state["bg"] = 0
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            state["fg" if c == 38 else "bg"] = codes[i + 2]
            i += 2
        i += 1


# Terminal colour numbers run red, green, yellow, blue...; the PC's run blue, green, cyan, red...
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def pc_colour(ansi):
    return ANSI_TO_PC[ansi % 8] + (8 if 8 <= ansi < 16 else 0) if ansi < 16 else ansi


def pane_cells():
    """The pane as rows of (character, foreground, background) in PC colour numbers."""
    rows = []
    # A capture states a colour where it changes, carried from one row into the next.
    state = {"fg": 7, "bg": 0, "bold": False}
    for line in tmux("capture-pane", "-e", "-p").split("\n")[:25]:
        cells = []
        for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
            if m.group(1) is not None or m.group(0).startswith("\x1b"):
                apply_sgr(m.group(1), state)
            else:
                fg = state["fg"] + 8 if state["bold"] and state["fg"] < 8 else state["fg"]
                cells.append((m.group(2), pc_colour(fg), pc_colour(state["bg"])))
        rows.append(cells)
    return rows


def pane_text():
    return tmux("capture-pane", "-p").split("\n")[:25]


def wait_for(predicate, what, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.1)
    raise SystemExit("FAIL: %s\n%s" % (what, "\n".join(pane_text())))


def colours(row, first, last):
    cells = pane_cells()[row - 1]
    return {(fg, bg) for _, fg, bg in cells[first - 1:last]}


def main():
    env_line = ("COM1='exec:stty raw -echo; exec /usr/bin/python3 %s %s' PC_DISPLAY=terminal COMSPEC=/bin/sh "
                "PS1='SHELL> ' ENV=/dev/null" % (RECORDER, os.path.join(folder, "line.log")))
    tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", folder,
         "stty -g > stty_before; env -u PC_KEYS -u PC_SCREEN -u PC_CLOCK %s %s; echo $? > status; "
         "stty -g > stty_after; sleep 30"
         % (env_line, OSTREL))
    wait_for(lambda: "OSTREL  v.1.0" in "\n".join(pane_text()), "setup screen")
    expect_colours = colours(5, 2, 5)
    if expect_colours != {(15, 1)}:
        raise SystemExit("FAIL: setup texts not white on blue: %r" % expect_colours)
    tmux("send-keys", "Escape")
    wait_for(lambda: "Prepare your modem" in "\n".join(pane_text()), "prepare prompt")
    tmux("send-keys", "x")
    wait_for(lambda: pane_text()[0].startswith(" F1-Help"), "status bar", seconds=30)
    bar = colours(1, 1, 80)
    if bar != {(15, 1)}:
        raise SystemExit("FAIL: status bar colours %r" % bar)

    tmux("send-keys", "F1")
    wait_for(lambda: "O S T R E L" in pane_text()[6], "help box")
    box = colours(6, 25, 53)
    if box != {(3, 1)}:
        raise SystemExit("FAIL: help box frame colours %r" % box)
    if colours(9, 28, 49) != {(15, 1)}:
        raise SystemExit("FAIL: help text colours %r" % colours(9, 28, 49))
    tmux("send-keys", "x")
    wait_for(lambda: "O S T R E L" not in "\n".join(pane_text()), "help box closed")

    tmux("send-keys", "F8")
    wait_for(lambda: "H O S T   M O D E" in pane_text()[6], "host mode menu")
    tmux("send-keys", "4")
    wait_for(lambda: pane_text()[11][29] == "√", "local echo mark")
    if colours(12, 30, 30) != {(14, 1)}:
        raise SystemExit("FAIL: mark colours %r" % colours(12, 30, 30))
    tmux("send-keys", "Escape")
    wait_for(lambda: "H O S T" not in "\n".join(pane_text()), "host mode closed")

    # Control sequences from the line: drawn as glyphs, the host terminal untouched.
    tmux("send-keys", "$")
    wait_for(lambda: "END" in "\n".join(pane_text()[1:]), "received text")
    text = pane_text()
    if not text[0].startswith(" F1-Help"):
        raise SystemExit("FAIL: status bar gone after received escapes\n" + "\n".join(text))
    if "←[2J←[H←]2;taken" not in text[1]:
        raise SystemExit("FAIL: escapes not drawn as glyphs\n" + "\n".join(text))
    if "taken" in tmux("display-message", "-p", "#{pane_title}"):
        raise SystemExit("FAIL: the window title was changed from the line")

    # F6: the shell gets the host terminal; bytes that arrive meanwhile wait in the ring.
    before_shell = pane_text()
    tmux("send-keys", "&")
    tmux("send-keys", "F6")
    wait_for(lambda: "SHELL>" in "\n".join(pane_text()), "shell prompt")
    tmux("send-keys", "-l", "echo hi-$((1+2))")
    tmux("send-keys", "Enter")
    wait_for(lambda: "hi-3" in "\n".join(pane_text()), "shell command output")
    time.sleep(1.5)
    tmux("send-keys", "-l", "exit")
    tmux("send-keys", "Enter")
    wait_for(lambda: pane_text()[0].startswith(" F1-Help"), "screen back after the shell")
    wait_for(lambda: "LATE" in "\n".join(pane_text()), "bytes received during the shell")
    # The screen is as it was, with the echoed "&" and the late bytes after it.
    after_shell = pane_text()
    want = list(before_shell)
    want[1] = (before_shell[1].rstrip() + "&LATE").ljust(len(before_shell[1]))
    if [r.rstrip() for r in after_shell] != [r.rstrip() for r in want]:
        raise SystemExit("FAIL: screen not restored after the shell\n" + "\n".join(after_shell))

    tmux("send-keys", "F9")
    wait_for(lambda: "Q U I T" in "\n".join(pane_text()), "quit box")
    tmux("send-keys", "y")
    status_file = os.path.join(folder, "status")
    wait_for(lambda: os.path.exists(status_file) and open(status_file).read().strip(), "exit")
    status = open(status_file).read().strip()
    if status != "0":
        raise SystemExit("FAIL: exit status %s" % status)
    after = os.path.join(folder, "stty_after")
    wait_for(lambda: os.path.exists(after) and open(after).read().strip(), "terminal modes")
    if open(after).read() != open(os.path.join(folder, "stty_before")).read():
        raise SystemExit("FAIL: terminal modes not restored")
    print("ok tmux")


try:
    main()
finally:
    tmux("kill-server", check=False)
    shutil.rmtree(folder, ignore_errors=True)
