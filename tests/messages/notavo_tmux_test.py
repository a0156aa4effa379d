"""notavo in a real terminal (tmux, 80 x 25, real clock): the owner's screen, the away box and
its moving invitation, the board through F1, Esc and the terminal put back."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import Checks, Pane, at, cga, colour, require_tmux, same_colour  # noqa: E402

NOTAVO = os.path.abspath(sys.argv[1])
check = Checks()

require_tmux()
work = tempfile.mkdtemp(prefix="notavo-tmux-")
pane = Pane("notavo", NOTAVO, work, {"PC_CLOCK": "real"})
try:
    rows = pane.wait_for(lambda r: "TYPE IN A MESSAGE" in r[8] and "_" * 45 in r[11])
    check("owner screen", at(rows, 26, 9, 33) == "TYPE IN A MESSAGE OR PRESS ENTER:" and
          at(rows, 20, 11, 45) == "_" * 45 and at(rows, 16, 7, 1) == "\u2554" and
          at(rows, 68, 15, 1) == "\u255d", rows[6:15])
    styled = pane.styled_rows()
    check("owner frame red", same_colour(colour(styled, 16, 7), (1, 0)), colour(styled, 16, 7))
    check("owner prompt yellow", same_colour(colour(styled, 26, 9), cga(14, 0)))

    pane.text("Gone to lunch")
    pane.keys("Enter")
    pane.text("Back at two")
    pane.keys("Enter")
    rows = pane.wait_for(lambda r: "N O T A V O" in r[7])
    check("away box", at(rows, 37, 8, 11) == "N O T A V O" and
          at(rows, 20, 10, 13) == "Gone to lunch" and at(rows, 20, 11, 11) == "Back at two" and
          at(rows, 18, 7, 1) == "\u2554", rows[6:15])
    styled = pane.styled_rows()
    check("box blue", same_colour(colour(styled, 18, 7), cga(7, 1)), colour(styled, 18, 7))
    check("title yellow on blue", same_colour(colour(styled, 37, 8), cga(14, 1)))
    check("lines white on blue", same_colour(colour(styled, 20, 10), cga(15, 1)))
    # The invitation moves in from the right, about seven characters a second.
    first = at(pane.wait_for(lambda r: at(r, 19, 13, 47).strip() != ""), 19, 13, 47)
    time.sleep(1.0)
    later = at(pane.rows(), 19, 13, 47)
    check("marquee moves", first.strip() != "" and later.strip() != first.strip() and
          len(later.strip()) > len(first.strip()), (first, later))
    check("marquee text", later.strip() and "Press F1 to post".startswith(later.strip()[:16]), later)
    styled = pane.styled_rows()
    check("marquee yellow on black", same_colour(colour(styled, 65, 13), cga(14, 0)),
          colour(styled, 65, 13))

    pane.keys("F1")
    rows = pane.wait_for(lambda r: "IMPORTANT MESSAGES" in r[6])
    check("board", at(rows, 26, 7, 33) == "IMPORTANT MESSAGES - PLEASE CALL!" and
          at(rows, 14, 9, 42) == "Time:     Caller:         Phone:     Note:" and
          at(rows, 14, 10, 57) == "_" * 57, rows[4:22])
    styled = pane.styled_rows()
    check("board header green", same_colour(colour(styled, 14, 9), cga(2, 0)))
    check("board frame red", same_colour(colour(styled, 10, 5), cga(4, 0)))
    pane.text("Ann 555-0100")
    pane.keys("Enter")
    rows = pane.wait_for(lambda r: "IMPORTANT MESSAGES" not in r[6] and "N O T A V O" in r[7])
    check("board closed, box back", "N O T A V O" in rows[7], rows[6:15])

    pane.keys("Escape")
    rows = pane.wait_for(lambda r: "IMPORTANT MESSAGES" in r[6])
    check("Esc shows the board", at(rows, 14, 10, 12) == "Ann 555-0100" and
          at(rows, 14, 11, 57) == "_" * 57, rows[9:11])
    pane.keys("Enter")
    code = pane.wait_exit()
    check("exit code 0", code == 0, code)
    rows = pane.rows()
    check("screen cleared", all(r.strip() == "" for r in rows[:20]), rows[:3])
    check("terminal restored", code is not None and pane.terminal_restored())
finally:
    pane.kill()
    shutil.rmtree(work, ignore_errors=True)

check.finish()
