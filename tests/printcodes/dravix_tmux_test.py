"""dravix in a real terminal (tmux, 80 x 25): the screen's places and colours, an edit, a
chart scroll, a sending with its box, the end with the terminal put back."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import Checks, Pane, at, cga, colour, require_tmux, same_colour  # noqa: E402

DRAVIX = os.path.abspath(sys.argv[1])
check = Checks()

require_tmux()
work = tempfile.mkdtemp(prefix="dravix-tmux-")
pane = Pane("dravix", DRAVIX, work, {"PC_CLOCK": "real", "LPT1": os.path.join(work, "lpt")})
try:
    rows = pane.wait_for(lambda r: "Esc = exit" in r[21] and "Custom Control" in r[14])
    check("title", at(rows, 37, 3, 34) == "D  R  A  V  I  X             v.1.0", rows[2])
    check("chart 000..019", [at(rows, 6, r, 3) for r in range(3, 23)] ==
          ["%03d" % c for c in range(20)], [at(rows, 6, r, 3) for r in range(3, 23)])
    check("chart glyphs", at(rows, 11, 4, 1) == "\u263a" and at(rows, 11, 11, 1) == "\u25d8" and
          at(rows, 11, 16, 1) == "\u266a", rows[3])
    check("frames", at(rows, 1, 2, 4) == "\u2554\u2550\u2550\u2564" and
          at(rows, 15, 17, 2) == "\u2554\u2550" and at(rows, 80, 23, 1) == "\u255d")
    check("menu", at(rows, 27, 6, 24) == "<A> Compressed .......  " and
          at(rows, 27, 15, 24) == "<J> Custom Control ...  ")
    check("key line", at(rows, 16, 22, 64) ==
          " Letter+Enter = send code  \u2502  Letter+Esc = edit  \u2502  Esc = exit  ", rows[21])
    styled = pane.styled_rows()
    for name, (column, row), want in [
        ("key line colours", (20, 22), cga(14, 4)),
        ("chart frame colours", (1, 2), cga(3, 0)),
        ("chart line colours", (6, 3), cga(15, 0)),
        ("title colours", (37, 3), cga(15, 0)),
        ("menu colours", (27, 6), cga(14, 0)),
        ("notice colours", (8, 24), cga(7, 0)),
    ]:
        seen = colour(styled, column, row)
        check(name, same_colour(seen, want), (seen, want))

    # Edit slot A: Down, Enter picks 1; the edit prompt is yellow on blue.
    pane.keys("a", "Escape")
    rows = pane.wait_for(lambda r: "Control Code:" in r[15])
    check("edit prompt", at(rows, 16, 16, 19) == "  <A> Control Code:", rows[15])
    check("edit prompt colours", same_colour(colour(pane.styled_rows(), 18, 16), cga(14, 1)))
    check("marker", at(rows, 2, 3, 2) == "-\u25ba", rows[2])
    pane.keys("Down", "Enter", "Escape")
    rows = pane.wait_for(lambda r: at(r, 51, 6, 1) == "1")
    check("menu shows the pick", at(rows, 51, 6, 3) == "1  ", rows[5])

    # A chart scroll: the marker to row 22 and one more Down (the chart stays where the last
    # edit left it).
    pane.keys("b", "Escape")
    pane.keys(*(["Down"] * 19))  # the marker is on row 4 since the last edit
    rows = pane.wait_for(lambda r: at(r, 6, 3, 3) == "001" and at(r, 6, 22, 3) == "020")
    check("chart scrolled", at(rows, 6, 3, 3) == "001" and at(rows, 6, 22, 3) == "020" and
          at(rows, 2, 22, 2) == "-\u25ba", [rows[2], rows[21]])
    pane.keys("Escape")
    pane.wait_for(lambda r: "Esc = exit" in r[21])

    # Send slot A: the box for three seconds, the bytes in the printer file.
    pane.keys("a", "Enter")
    rows = pane.wait_for(lambda r: "Control codes sent!" in r[10])
    check("sent box", at(rows, 38, 11, 19) == "Control codes sent!" and
          at(rows, 28, 10, 1) == "\u2554", rows[9:12])
    check("sent box colours", same_colour(colour(pane.styled_rows(), 38, 11), cga(14, 1)) and
          same_colour(colour(pane.styled_rows(), 28, 10), cga(3, 1)))
    rows = pane.wait_for(lambda r: "Control codes sent!" not in r[10], timeout_s=6)
    check("box closes", "Control codes sent!" not in rows[10])
    lpt = open(os.path.join(work, "lpt"), "rb").read() if os.path.exists(
        os.path.join(work, "lpt")) else b""
    check("printer bytes", lpt == bytes([1, 7]), list(lpt))

    pane.keys("Escape")
    code = pane.wait_exit()
    check("exit code 0", code == 0, code)
    rows = pane.rows()
    check("screen cleared", all(r.strip() == "" for r in rows[:20]), rows[:3])
    check("terminal restored", code is not None and pane.terminal_restored())
    cfg = open(os.path.join(work, "DRAVIX.CFG"), "rb").read()
    check("DRAVIX.CFG", cfg == bytes([1] + [255] * 49), list(cfg))
finally:
    pane.kill()
    shutil.rmtree(work, ignore_errors=True)

check.finish()
