#!/usr/bin/python3
"""The terminal back end in a real terminal: tmux.

For each TERM value the probe runs in a tmux pane. The pane must show the box characters,
control-range glyphs and colours; keys sent with tmux send-keys by their real names must be
logged as the PC's key words; a pane smaller than 80 x 25 must show the notice until it is
enlarged; and after the probe ends the terminal settings must be what they were before.
"""
import os
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import probe_driver as pd  # noqa: E402
from tmux_pane import styled_cells, tmux  # noqa: E402

TERMS = ["xterm", "xterm-256color", "screen", "tmux-256color", "linux"]

KEYS = [("F%d" % (i + 1), pd.F_KEYS[i]) for i in range(10)] + [
    ("Up", pd.UP), ("Down", pd.DOWN), ("Left", pd.LEFT), ("Right", pd.RIGHT),
    ("PPage", pd.PGUP), ("NPage", pd.NPAGE if hasattr(pd, "NPAGE") else pd.PGDN),
    ("Home", pd.HOME), ("End", pd.END), ("IC", pd.INS), ("DC", pd.DEL),
    ("M-x", pd.ALT_X), ("C-\\", pd.BREAK), ("Escape", pd.ESC), ("Enter", pd.ENTER),
    ("BSpace", pd.BACKSPACE), ("Tab", pd.TAB), ("C-a", pd.CTRL_A),
    ("C-Left", "7300"), ("C-Right", "7400"), ("M-F1", "6800"), ("C-F5", "6200"), ("S-Up", pd.UP),
]


# How the probe is ended, by terminal type (others: the '~' key).
END_BY = {"xterm": signal.SIGTERM, "linux": signal.SIGABRT, "screen": signal.SIGHUP}


class Tmux:
    def __init__(self, tag):
        self.sock = "hostio-%d-%s" % (os.getpid(), tag)

    def run(self, *args, check=True):
        return tmux(self.sock, *args, check=check)

    def capture(self, escapes=False):
        args = ["capture-pane", "-p", "-t", "probe"] + (["-e"] if escapes else [])
        return self.run(*args, check=False)

    def wait_for_text(self, text, timeout_s=10.0):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            screen = self.capture()
            if text in screen:
                return screen
            time.sleep(0.02)
        return self.capture()

    def wait_for_line(self, line, timeout_s=10.0):
        """Waits until a whole row of the pane reads line."""
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            screen = self.capture()
            if line in [row.rstrip() for row in screen.splitlines()]:
                return screen
            time.sleep(0.02)
        return self.capture()

    def kill(self):
        self.run("kill-server", check=False)


def check_screen(tm, term, failures):
    screen = tm.capture().splitlines()
    want = {
        0: "TERM PROBE",
        2: "\u2554" + "\u2550" * 27 + "\u2557",
        5: "\u255a" + "\u2550" * 27 + "\u255d",
        9: "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a"
           "\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192"
           "\u2190\u221f\u2194\u25b2\u25bc\u2302",
        10: "\u2190[2J\u2190]0;PWNED\u2022\u2190c\u266a\u25d9\u25d8\u25cb",
        11: "\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255d"
            "\u255c\u255b\u2510\u2514\u2534\u252c\u251c\u2500\u253c\u255e\u255f\u255a\u2554"
            "\u2569\u2566\u2560\u2550\u256c\u2567\u2568\u2564\u2565\u2559\u2558\u2552\u2553"
            "\u256b\u256a\u2518\u250c\u2588\u2584\u258c\u2590\u2580",
    }
    # The rest of code page 437: 128..175 and 224..255 on row 13 (no-break space as a blank).
    want[12] = (bytes(range(128, 176)) + bytes(range(224, 255))).decode("cp437")
    for row, text in want.items():
        got = (screen[row] if row < len(screen) else "").replace("\u00a0", " ")
        if text not in got:
            failures.append("%s: row %d is %r, want %r" % (term, row + 1, got, text))
    title = tm.run("display-message", "-p", "-t", "probe", "#{pane_title}", check=False)
    if "PWNED" in title:
        failures.append("%s: a screen cell set the terminal title" % term)
    # Colours: bright yellow on blue for "Yellow on blue"; cyan on blue for the box.
    coloured = tm.capture(escapes=True).splitlines()
    cells = styled_cells(coloured[3] if len(coloured) > 3 else "")
    text = "".join(ch for ch, _ in cells)
    at = text.find("Yellow")
    if at < 0 or cells[at][1] not in ({"fg": 11, "bg": 4}, ):
        failures.append("%s: 'Yellow on blue' shown as %r" % (term, cells[at][1] if at >= 0 else text))
    at = text.find("\u2551")
    if at < 0 or cells[at][1] != {"fg": 6, "bg": 4}:
        failures.append("%s: box shown as %r" % (term, cells[at][1] if at >= 0 else text))


def check_scrolling(tm, term, log, failures):
    """Rows 16..25 scroll like a console window, 12 lines of their own lengths and colours: the
    pane must show the last ten, nothing left of longer lines before them, in their colours."""
    before = len(pd.log_lines(log))
    for i in range(12):
        tm.run("send-keys", "-t", "probe", "L")
        pd.wait_for_lines(log, before + i + 1)
    tm.wait_for_line("line 12 " + "x" * (12 * 7 % 40))
    screen = tm.capture().splitlines()
    state = {}
    rows = [styled_cells(r, state) for r in tm.capture(escapes=True).splitlines()]
    # Attributes 07, 1E, 0A, 4F by line number modulo 4.
    want_colour = [{"fg": None, "bg": None}, {"fg": 11, "bg": 4}, {"fg": 10, "bg": None},
                   {"fg": 15, "bg": 1}]
    for n in range(3, 13):
        row = 15 + n - 3
        text = "line %d %s" % (n, "x" * (n * 7 % 40))
        got = screen[row].rstrip() if row < len(screen) else ""
        if got != text:
            failures.append("%s: scrolled row %d is %r, want %r" % (term, row + 1, got, text))
        cells = rows[row] if row < len(rows) else []
        colour = cells[0][1] if cells else None
        if colour != want_colour[n % 4]:
            failures.append("%s: scrolled row %d in %r, want %r"
                            % (term, row + 1, colour, want_colour[n % 4]))


def run_one(probe, term):
    failures = []
    work = pd.fresh_dir("tmux")
    log = os.path.join(work, "keys.log")
    tm = Tmux(term)
    cmd = ("cd %s && stty -g > before.txt; env TERM=%s PC_DISPLAY=terminal PC_CLOCK=real %s %s;"
           " stty -g > after.txt; echo finished > done.txt; sleep 60") % (work, term, probe, log)
    try:
        tm.run("new-session", "-d", "-s", "probe", "-x", "100", "-y", "30", cmd)
        if pd.wait_for_lines(log, 1)[:1] != ["READY"]:
            failures.append("%s: probe did not start: %s" % (term, tm.capture()))
            return failures
        tm.wait_for_text("Keys are logged")
        check_screen(tm, term, failures)
        for name, word in KEYS:
            before = len(pd.log_lines(log))
            tm.run("send-keys", "-t", "probe", name)
            lines = pd.wait_for_lines(log, before + 1)
            got = lines[before] if len(lines) > before else "(nothing)"
            if got != word:
                failures.append("%s: %s gave %s, want %s" % (term, name, got, word))
            pd.wait_for_lines(log, before + 2, timeout_s=0.05)
        check_scrolling(tm, term, log, failures)
        # Too small: the notice, until the pane is large enough again.
        tm.run("resize-window", "-t", "probe", "-x", "60", "-y", "20")
        small = tm.wait_for_text("at least 80 x 25")
        if "at least 80 x 25" not in small:
            failures.append("%s: no notice in a 60 x 20 pane: %r" % (term, small))
        tm.run("resize-window", "-t", "probe", "-x", "100", "-y", "30")
        big = tm.wait_for_text("TERM PROBE")
        if "TERM PROBE" not in big or "at least 80 x 25" in big:
            failures.append("%s: screen not back after enlarging: %r" % (term, big))
        # The end: '~', or a signal (termination, crash); the terminal is put back each time.
        ending = END_BY.get(term, "~")
        if ending == "~":
            tm.run("send-keys", "-t", "probe", "~")
        else:
            shell_pid = tm.run("display-message", "-p", "-t", "probe", "#{pane_pid}").strip()
            children = "/proc/%s/task/%s/children" % (shell_pid, shell_pid)
            probe_pid = open(children).read().split()
            if probe_pid:
                os.kill(int(probe_pid[0]), ending)
            else:
                failures.append("%s: probe process not found" % term)
        deadline = time.monotonic() + 10
        while not os.path.exists(os.path.join(work, "done.txt")) and time.monotonic() < deadline:
            time.sleep(0.02)
        before = open(os.path.join(work, "before.txt")).read()
        after_path = os.path.join(work, "after.txt")
        after = open(after_path).read() if os.path.exists(after_path) else "(probe did not end)"
        if before != after:
            failures.append("%s: terminal settings not restored after %s: %s -> %s"
                            % (term, ending, before, after))
    finally:
        tm.kill()
        shutil.rmtree(work, ignore_errors=True)
    return failures


def run_shell_and_error(probe, term, comspec):
    """DOS shell: the terminal is handed back in cooked mode and taken again with a full redraw;
    then a run-time error: the report after the screen is given back, its code as exit code."""
    failures = []
    work = pd.fresh_dir("shell")
    log = os.path.join(work, "keys.log")
    tm = Tmux("shell-%s-%s" % (term, os.path.basename(comspec)))
    cmd = ("cd %s && stty -g > before.txt; env TERM=%s PC_DISPLAY=terminal PC_CLOCK=real PS1='$ ' "
           "COMSPEC=%s %s %s; echo rc=$? > rc.txt; sleep 60") % (work, term, comspec, probe, log)
    term = "%s, %s" % (term, comspec)  # for the messages
    try:
        tm.run("new-session", "-d", "-s", "probe", "-x", "100", "-y", "30", cmd)
        if pd.wait_for_lines(log, 1)[:1] != ["READY"]:
            return ["%s: probe did not start: %s" % (term, tm.capture())]
        tm.wait_for_text("Keys are logged")
        tm.run("send-keys", "-t", "probe", "I")
        pd.wait_for_lines(log, 2)
        shell_stty = os.path.join(work, "shell_stty.txt")
        tm.run("send-keys", "-t", "probe", "-l", "stty -g > shell_stty.txt; echo SHELL-RAN")
        tm.run("send-keys", "-t", "probe", "Enter")
        screen = tm.wait_for_line("SHELL-RAN")
        if "TERM PROBE" in screen:
            failures.append("%s: the program's screen stayed during the shell: %r" % (term, screen))
        if "Type EXIT to return ..." not in screen:
            failures.append("%s: the text the program left for the shell is not shown: %r" % (term, screen))
        before = open(os.path.join(work, "before.txt")).read()
        got = open(shell_stty).read() if os.path.exists(shell_stty) else "(shell did not run)"
        if got != before:
            failures.append("%s: the shell got the terminal as %s, not %s" % (term, got, before))
        tm.run("send-keys", "-t", "probe", "-l", "exit")
        tm.run("send-keys", "-t", "probe", "Enter")
        if pd.wait_for_lines(log, 3)[2:3] != ["BACK"]:
            failures.append("%s: no return from the shell: %r" % (term, pd.log_lines(log)))
        screen = tm.wait_for_text("Keys are logged")
        if "TERM PROBE" not in screen or "SHELL-RAN" in screen:
            failures.append("%s: screen not redrawn after the shell: %r" % (term, screen))
        tm.run("send-keys", "-t", "probe", "F1")
        if pd.wait_for_lines(log, 4)[3:4] != [pd.F_KEYS[0]]:
            failures.append("%s: keys not read after the shell: %r" % (term, pd.log_lines(log)))
        tm.run("send-keys", "-t", "probe", "R")
        rc_path = os.path.join(work, "rc.txt")
        deadline = time.monotonic() + 10
        while not os.path.exists(rc_path) and time.monotonic() < deadline:
            time.sleep(0.02)
        rc = open(rc_path).read().strip() if os.path.exists(rc_path) else "(no end)"
        if rc != "rc=100":
            failures.append("%s: run-time error ended with %s" % (term, rc))
        screen = tm.wait_for_text("Runtime error 100 at ")
        if not re.search(r"Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\.", screen):
            failures.append("%s: no report on the terminal after the end: %r" % (term, screen))
    finally:
        tm.kill()
        shutil.rmtree(work, ignore_errors=True)
    return failures


def main():
    probe = os.path.abspath(sys.argv[1])
    if not shutil.which("tmux"):
        print("tmux is not installed")
        return 1
    failures = []
    failed_terms = set()
    for term in TERMS:
        f = run_one(probe, term)
        print("%s: %s" % (term, "ok" if not f else "%d failures" % len(f)))
        if f:
            failed_terms.add(term)
        failures += f
    # /bin/sh, and bash, which takes the terminal's foreground for its own process group.
    for term, comspec in [("xterm-256color", "/bin/sh"), ("linux", "/bin/bash")]:
        f = run_shell_and_error(probe, term, comspec)
        print("%s shell and run-time error: %s" % (term, "ok" if not f else "%d failures" % len(f)))
        if f:
            failed_terms.add(term + " shell")
        failures += f
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (len(TERMS) + 2 - len(failed_terms), len(failed_terms)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
