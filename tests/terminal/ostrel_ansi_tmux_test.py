"""ostrel with the ANSI screen in a real terminal (tmux, 80 x 25, real clock): colour art from
the line shows in its colours, the status bar stays, and Alt-A from the terminal switches the
driver off with its notice."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import (Checks, Pane, at, cga, colour, into_terminal, require_tmux,  # noqa: E402
                       same_colour, write_fast_config)

OSTREL = os.path.abspath(sys.argv[1])
ART = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "welcome.ans")
check = Checks()

require_tmux()
work = tempfile.mkdtemp(prefix="ostrel-ansi-tmux-")
# A fast line and no modem initialisation: the art comes when the first key is typed.
write_fast_config(work)
pane = Pane("ostrel-ansi", OSTREL, work,
            {"PC_CLOCK": "real", "PC_ANSI": "on", "COM1": "exec:stty raw -echo; head -c 1 >/dev/null; cat " + ART})
try:
    into_terminal(pane)
    rows = pane.wait_for(lambda r: "Art by the PC suite" in r[23])
    check("art drawn", at(rows, 26, 4, 27) == "WELCOME TO THE PC SUITE BBS" and
          at(rows, 10, 3, 1) == "\u2554" and at(rows, 10, 8, 12) == "░░░▒▒▒▓▓▓███", rows[1:12])
    check("status bar kept", rows[0].startswith(" F1-Help \u2502 2-Dial"), rows[0])
    styled = pane.styled_rows()
    for name, (column, row), want in (("frame yellow on blue", (10, 3), cga(14, 1)),
                                      ("title white on blue", (26, 4), cga(15, 1)),
                                      ("red bar", (10, 7), cga(4, 0)),
                                      ("bright red bar", (14, 7), cga(12, 0)),
                                      ("blink as bright background", (11, 10), cga(0, 9)),
                                      ("reverse", (11, 11), cga(0, 7)),
                                      ("bright green", (70, 19), cga(10, 0))):
        check(name, same_colour(colour(styled, column, row), want), colour(styled, column, row))

    pane.keys("M-a")
    rows = pane.wait_for(lambda r: "ANSI screen off" in r[12])
    check("Alt-A notice", at(rows, 33, 13, 15) == "ANSI screen off", rows[11:14])
    rows = pane.wait_for(lambda r: "ANSI screen" not in r[12], timeout_s=5)
    check("notice gone, art back", at(rows, 26, 4, 27) == "WELCOME TO THE PC SUITE BBS" and
          "ANSI screen" not in rows[12], rows[11:14])

    pane.keys("F9")
    pane.wait_for(lambda r: "Q U I T" in "\n".join(r))
    pane.keys("y")
    code = pane.wait_exit()
    check("exit code 0", code == 0, code)
    check("terminal restored", code is not None and pane.terminal_restored())
finally:
    pane.kill()
    shutil.rmtree(work, ignore_errors=True)

check.finish()
