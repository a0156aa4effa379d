"""A program of the suite in a tmux pane of 80 x 25: start it, send keys, read the pane back
with its colours. Shared by the terminal tests in tmux."""
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
import checks

Checks = checks.Checks  # shared by the tmux tests

# CGA colour numbers as the terminal shows them (ANSI order: 1 red, 4 blue, 8..15 bright).
ANSI_OF_CGA = [0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15]


def require_tmux():
    """Ends the test (failed) when tmux is not installed."""
    if not shutil.which("tmux"):
        print("tmux is not installed")
        sys.exit(1)


def tmux(sock, *args, check=True):
    """Runs a tmux command on the server of socket name sock (UTF-8, no configuration file);
    returns what it printed."""
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    out = subprocess.run(["tmux", "-u", "-L", sock, "-f", "/dev/null"] + list(args),
                         capture_output=True, text=True, env=env)
    if check and out.returncode != 0:
        raise RuntimeError("tmux %s: %s" % (args, out.stderr))
    return out.stdout


def write_fast_config(folder):
    """OSTREL.CFG for a fast line (57600 bps 8N1) and no modem initialisation string."""
    import struct
    body = struct.pack("<HHHB", 1, 57600, 8, 1) + b"N" + bytes([0])
    with open(os.path.join(folder, "OSTREL.CFG"), "wb") as f:
        f.write(body + bytes(79 - len(body)))


def into_terminal(pane, first="!"):
    """ostrel from its setup screen into the terminal (Esc, a key), then types first (the far
    end of the fast lines of the tests waits for one byte before it starts)."""
    pane.wait_for(lambda r: "OSTREL  v.1.0" in "\n".join(r))
    pane.keys("Escape")
    pane.wait_for(lambda r: "Prepare your modem" in "\n".join(r))
    pane.keys("x")
    pane.wait_for(lambda r: r[0].startswith(" F1-Help"), timeout_s=20)
    pane.text(first)


def at(rows, column, row, width):
    """The text of width cells from 1-based (column, row)."""
    return rows[row - 1][column - 1:column - 1 + width]


class Pane:
    def __init__(self, tag, program, cwd, env, term="xterm-256color"):
        self.sock = "%s-%d" % (tag, os.getpid())
        self.cwd = cwd
        settings = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in env.items())
        # The shell records the terminal settings before and after, then stays for the capture.
        cmd = ("cd %s && stty -g > stty.before; env TERM=%s PC_DISPLAY=terminal %s %s;"
               " echo $? > exit.code; stty -g > stty.after; sleep 120"
               % (shlex.quote(cwd), term, settings, shlex.quote(program)))
        self.tmux("new-session", "-d", "-s", "p", "-x", "80", "-y", "25", cmd)

    def tmux(self, *args, check=True):
        return tmux(self.sock, *args, check=check)

    def keys(self, *names):
        for name in names:
            self.tmux("send-keys", "-t", "p", name)
            time.sleep(0.03)

    def text(self, *names):
        self.tmux("send-keys", "-t", "p", "-l", "".join(names))

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", "p", check=False).split("\n")
        return [(out[i] if i < len(out) else "").ljust(80) for i in range(25)]

    def styled_rows(self):
        # A capture states a colour where it changes, carried from one row into the next.
        state = {}
        return [styled_cells(r, state) for r in
                self.tmux("capture-pane", "-p", "-e", "-t", "p", check=False).split("\n")]

    def wait_for(self, predicate, timeout_s=10.0):
        """Waits until predicate(rows) holds; returns the rows it last saw."""
        deadline = time.monotonic() + timeout_s
        while True:
            rows = self.rows()
            if predicate(rows) or time.monotonic() > deadline:
                return rows
            time.sleep(0.02)

    def wait_exit(self, timeout_s=10.0):
        """The program's exit code, or None when it did not end in time."""
        path = os.path.join(self.cwd, "exit.code")
        deadline = time.monotonic() + timeout_s
        after = os.path.join(self.cwd, "stty.after")
        while time.monotonic() < deadline:
            # The shell creates the file before stty has written into it.
            if os.path.exists(after) and os.path.getsize(after) > 0:
                return int(open(path).read().strip())
            time.sleep(0.02)
        return None

    def terminal_restored(self):
        before = open(os.path.join(self.cwd, "stty.before")).read()
        after = open(os.path.join(self.cwd, "stty.after")).read()
        return before == after

    def kill(self):
        self.tmux("kill-server", check=False)


def colour(styled_rows, column, row):
    """(fg, bg) of the cell at 1-based (column, row), ANSI numbers; None for the default."""
    cells = styled_rows[row - 1] if row - 1 < len(styled_rows) else []
    if column - 1 >= len(cells):
        return (None, None)
    style = cells[column - 1][1]
    return (style["fg"], style["bg"])


def cga(fg, bg):
    """The (fg, bg) a CGA pair is shown as; black may be the terminal's default colour."""
    return (ANSI_OF_CGA[fg], ANSI_OF_CGA[bg])


def same_colour(seen, want):
    """Black may be the terminal's default background, and light grey on black its default
    colours."""
    fg, bg = seen
    default_pair = want == (ANSI_OF_CGA[7], ANSI_OF_CGA[0])
    return (fg == want[0] or ((want[0] == 0 or default_pair) and fg is None)) and \
        (bg == want[1] or (want[1] == 0 and bg is None))


def styled_cells(row, state=None):
    """Splits a capture-pane -e row into (character, {fg, bg}) with colours 0..15 (bold = bright).
    state carries the colours from the end of the row before (and to the next one)."""
    state = {} if state is None else state
    fg, bg, bold = state.get("fg"), state.get("bg"), state.get("bold", False)
    cells = []
    i = 0
    while i < len(row):
        m = re.match(r"\x1b\[([0-9;]*)m", row[i:])
        if m:
            codes = [int(c) if c else 0 for c in m.group(1).split(";")]
            j = 0
            while j < len(codes):
                c = codes[j]
                if c == 0:
                    fg, bg, bold = None, None, False
                elif c == 1:
                    bold = True
                elif c == 22:
                    bold = False
                elif 30 <= c <= 37:
                    fg = c - 30
                elif c == 39:
                    fg = None
                elif 40 <= c <= 47:
                    bg = c - 40
                elif c == 49:
                    bg = None
                elif 90 <= c <= 97:
                    fg = c - 90 + 8
                elif 100 <= c <= 107:
                    bg = c - 100 + 8
                elif c in (38, 48) and j + 2 < len(codes) and codes[j + 1] == 5:
                    if c == 38:
                        fg = codes[j + 2]
                    else:
                        bg = codes[j + 2]
                    j += 2
                j += 1
            i += m.end()
            continue
        shown_fg = fg + 8 if (bold and fg is not None and fg < 8) else fg
        cells.append((row[i], {"fg": shown_fg, "bg": bg}))
        i += 1
    state.update(fg=fg, bg=bg, bold=bold)
    return cells
