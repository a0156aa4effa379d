"""Full-screen programs on an exec: line with the ANSI screen on, in a real terminal (tmux,
80 x 25, real clock): keys typed into the terminal reach them as the keys their terminal type
names. dialog --menu: Down and Enter pick the second item; vim: Page Down pages, Page Up comes
back, and neither changes the text.

Each command first waits for one byte from the line in raw mode (so it starts once the terminal
loop runs), then puts the line back as it starts (stty sane) and runs."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import Checks, Pane, into_terminal, require_tmux, write_fast_config  # noqa: E402

OSTREL = os.path.abspath(sys.argv[1])
check = Checks()
require_tmux()


def start(tag, work, command):
    """ostrel in a pane with the ANSI screen, its COM1 running command once '!' is typed."""
    write_fast_config(work)
    line = "exec:stty raw -echo; head -c 1 >/dev/null; stty sane; " + command
    pane = Pane(tag, OSTREL, work, {"PC_CLOCK": "real", "PC_ANSI": "on", "COM1": line})
    into_terminal(pane)
    return pane


def quit_ostrel(pane):
    pane.keys("F9")
    pane.wait_for(lambda r: "Q U I T" in "\n".join(r))
    pane.keys("y")
    return pane.wait_exit()


def dialog_menu(work):
    pane = start("exec-dialog", work, "dialog --menu Pick 12 40 3 1 one 2 two 3 three"
                 " 2> choice.txt; echo $? > status.txt; exec cat > /dev/null")
    try:
        rows = pane.wait_for(lambda r: any("three" in row for row in r), timeout_s=15)
        check("dialog menu drawn", any("1  one" in row for row in rows), rows)
        pane.keys("Down")
        rows = pane.wait_for(lambda r: False, timeout_s=0.5)
        pane.keys("Enter")
        status = os.path.join(work, "status.txt")
        pane.wait_for(lambda r: os.path.exists(status) and os.path.getsize(status) > 0)
        with open(status) as f:
            code = f.read().strip()
        with open(os.path.join(work, "choice.txt")) as f:
            choice = f.read()
        check("Down and Enter pick the second item", code == "0" and choice == "2",
              "exit %s, choice %r" % (code, choice))
        check("ostrel ends with 0", quit_ostrel(pane) == 0)
    finally:
        pane.kill()


def vim_pages(work):
    with open(os.path.join(work, "lines.txt"), "w") as f:
        f.write("".join("line %d\n" % n for n in range(1, 101)))
    pane = start("exec-vim", work, "vim -u NONE -N -n -i NONE lines.txt; echo vim ended $?;"
                 " exec cat > /dev/null")
    try:
        rows = pane.wait_for(lambda r: r[1].startswith("line 1 "), timeout_s=15)
        check("vim shows the file from its first line", rows[1].startswith("line 1 "), rows)
        pane.keys("NPage")
        rows = pane.wait_for(lambda r: r[1].startswith("line 22 ") and r[23].startswith("line 44 "))
        check("Page Down pages", rows[1].startswith("line 22 ") and
              rows[23].startswith("line 44 "), rows)
        pane.keys("PPage")
        rows = pane.wait_for(lambda r: r[1].startswith("line 1 ") and r[23].startswith("line 23 "))
        check("Page Up comes back", rows[1].startswith("line 1 "), rows)
        text = "\n".join(rows)
        check("no case toggled, nothing changed", "LINE" not in text and "Line" not in text and
              "[+]" not in text, rows)
        pane.text(":q")
        pane.keys("Enter")
        rows = pane.wait_for(lambda r: any(row.startswith("vim ended 0") for row in r))
        check("vim quits without a change to save", any(
            row.startswith("vim ended 0") for row in rows), rows)
        check("ostrel ends with 0", quit_ostrel(pane) == 0)
    finally:
        pane.kill()


for case in (dialog_menu, vim_pages):
    folder = tempfile.mkdtemp(prefix="ostrel-exec-tmux-")
    try:
        case(folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

check.finish()
