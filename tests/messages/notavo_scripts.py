"""notavo as a whole program: key scripts on the headless display and the virtual clock.

Checks the places of the first six passes, postings through F1 and ';', the free-slot rule, the
full board and its notice, Esc on a full board, the tones of the beep and the cleared screen.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402
from headless import row  # noqa: E402

NOTAVO = sys.argv[1]
PASS_MS = 167 * 150

checks = headless.Checks()
check = checks.check


def run(keys):
    r = headless.run(NOTAVO, keys)
    return r.code, r.snaps, r.tones()


def box_corner(snap):
    """(column, row) of the first '╔' on the screen, or None."""
    for r, line in enumerate(snap, 1):
        c = line.find("╔")
        if c >= 0:
            return c + 1, r
    return None


# Seven passes and a bit, looked at every 3 seconds; the first six places, in order (each place
# differs from the one before, so the passes can be told apart).
LOOKS = 7 * PASS_MS // 3000 + 10
keys = "Gone to lunch<Enter>Back at two<Enter>" + "<wait 3000><snap>" * LOOKS
keys += "<Esc><wait 500><snap><Enter>"
rc, snaps, tones = run(keys)
places = []
for s in snaps[:LOOKS]:
    corner = box_corner(s)
    place = None if corner is None else (corner[0] - 18, corner[1] - 7)
    if place is not None and (not places or places[-1] != place):
        places.append(place)
check("passes: places", places[:6] == [(0, 0), (0, -6), (14, -6), (0, -6), (14, -6), (14, 8)],
      places)
s = snaps[1]
check("passes: box contents", row(s, 8, 37, 11) == "N O T A V O" and
      row(s, 10, 20, 13) == "Gone to lunch" and row(s, 11, 20, 11) == "Back at two",
      "\n".join(s))
check("passes: marquee moving", "Press F1" in row(s, 13, 19, 47) or "Thanks" in row(s, 13, 19, 47),
      row(s, 13))
check("passes: Esc shows the board", "IMPORTANT MESSAGES - PLEASE CALL!" in row(snaps[LOOKS], 7))
check("passes: exit code 0", rc == 0, rc)
check("passes: screen cleared", all(line.strip() == "" for line in snaps[-1]))

# The passes on the clock: a pass is 167 steps of 150 ms, so snapshots one pass apart, the first
# 3 s after the second Enter, see each place once, with the same 20 characters of the marquee.
PLACES = [(0, 0), (0, -6), (14, -6), (0, -6), (14, -6), (14, 8)]
keys = "Gone to lunch<Enter>Back at two<Enter><wait 3000><snap>" + "<wait %d><snap>" % PASS_MS * 5
keys += "<Esc><wait 500><Enter>"
rc, snaps, tones = run(keys)
seen = [None if box_corner(s) is None else (box_corner(s)[0] - 18, box_corner(s)[1] - 7)
        for s in snaps[:6]]
check("timed passes: one place each", seen == PLACES, seen)
marquees = [row(s, 13 + dy, 19 + dx, 47) for s, (dx, dy) in zip(snaps, PLACES)]
check("timed passes: 20 characters after 3 s",
      marquees == [" " * 27 + "Press F1 to post a m"] * 6, marquees)

# The beep: 200 Hz for 20 ms, off 55 ms, 400 Hz for 40 ms, off (20 ms before what follows).
beep = tones[:4]
steps = [(hz, (beep[i + 1][0] - t) if i + 1 < len(beep) else None) for i, (t, hz) in
         enumerate(beep)]
check("beep: tones", [hz for hz, _ in steps] == [200, 0, 400, 0] and
      [d for _, d in steps[:3]] == [20, 55, 40], tones[:4])

# Postings: slot 1 through F1, a one-character line leaves its slot free, ';' opens the board,
# ten postings fill it, the eleventh F1 shows the notice, Esc on the full board reads row 20.
keys = "<Enter><Enter><wait 3000>"
keys += "<F1><wait 500><snap>Ann 555-0100<Enter>"      # slot 1
keys += "<F1><wait 500>x<Enter>"                         # slot 2, one character: still free
keys += ";<wait 500><snap>Bob 555-0101<Enter>"          # slot 2 again, through ';'
keys += "<F1><wait 500><Enter>"                          # Enter alone: slot 3 stays free
for n in range(3, 11):
    keys += "<F1><wait 500>Caller %d<Enter>" % n
keys += "<F1><wait 500><snap>k<wait 500>"                # the eleventh: the notice
keys += "<Esc><wait 500><snap>late<snap><Enter>"
rc, snaps, tones = run(keys)
first, second, notice, full, late = snaps[0], snaps[1], snaps[2], snaps[3], snaps[4]
check("post: board title", row(first, 7, 26, 33) == "IMPORTANT MESSAGES - PLEASE CALL!")
check("post: header", row(first, 9, 14, 42) == "Time:     Caller:         Phone:     Note:")
check("post: slot 1 open", row(first, 10, 14, 57) == "_" * 57)
check("post: one character leaves slot 2 free",
      row(second, 10, 14, 12) == "Ann 555-0100" and row(second, 11, 14, 57) == "_" * 57,
      row(second, 11))
check("post: full notice", row(notice, 8, 20, 44) == " Message area is full!  Leave a hand-written"
      and row(notice, 9, 20, 41) == " note if you will.  Thanks for your help!", "\n".join(notice))
board_rows = [row(full, 9 + k, 14, 57).rstrip() for k in range(1, 11)]
check("post: ten postings", board_rows == ["Ann 555-0100", "Bob 555-0101"] +
      ["Caller %d" % n for n in range(3, 11)], board_rows)
check("post: Esc on a full board", row(full, 21, 23, 38) == "Type a message or press ENTER to quit.")
check("post: line read on row 20", row(late, 20, 14, 4) == "late", row(late, 20))
check("post: exit code 0", rc == 0, rc)
check("post: screen cleared", all(line.strip() == "" for line in snaps[-1]))
# Twelve boards by F1 or ';', two beeps for the notice, one board after Esc.
check("post: beeps", sum(1 for _, hz in tones if hz == 400) == 12 + 2 + 1,
      sum(1 for _, hz in tones if hz == 400))

# The notice's two beeps, back to back: the closing 20 ms of silence shows before the second.
starts = [i for i in range(len(tones) - 7)
          if [hz for _, hz in tones[i:i + 8]] == [200, 0, 400, 0, 200, 0, 400, 0]]
runs = [[tones[i + j + 1][0] - tones[i + j][0] for j in range(7)] for i in starts]
check("post: double beep timing", [20, 55, 40, 20, 20, 55, 40] in runs, runs)

# Owner fields: 45 characters move on by themselves; Enter on both leaves the lines empty.
rc, snaps, tones = run("x" * 45 + "y" * 45 + "<wait 12000><snap><Esc><wait 500><Enter>")
check("owner: full fields", row(snaps[0], 10, 20, 45) == "x" * 45 and
      row(snaps[0], 11, 20, 45) == "y" * 45, "\n".join(snaps[0]))
rc, snaps, tones = run("<snap>ab<Backspace><Backspace><Backspace>c<F1><Up><Enter><Enter>"
                       "<wait 12000><snap><Esc><wait 500><Enter>")
owner = snaps[0]
check("owner: screen", row(owner, 9, 26, 33) == "TYPE IN A MESSAGE OR PRESS ENTER:" and
      row(owner, 11, 20, 45) == "_" * 45 and row(owner, 7, 16, 1) == "╔" and
      row(owner, 15, 68, 1) == "╝", "\n".join(owner))
check("owner: backspace and extended keys", row(snaps[1], 10, 20, 4) == "c;H " and
      row(snaps[1], 11, 19, 47).strip() == "", row(snaps[1], 10))

headless.finish(checks)
