"""msglines and msgcircles as whole programs: key scripts on the headless display and the virtual
clock, graphics seen through the PNG snapshots.

For CGA, EGA (with and without /h), VGA and no graphics hardware (PC_ADAPTER): the mode's size
and colours, the text size of the strip, the pattern kept out of the strip and right of its
limit, the error report and its exit code; 35 typed characters end the entry and an Esc after
them ends the saver with exit code 0 and the text screen back; an empty message (Esc ignored on
the entry screen) leaves the strip blank; a bad PC_ADAPTER is refused.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402
from headless import row  # noqa: E402
from saver_png import read_png  # noqa: E402

PROGRAMS = sys.argv[1:3]

checks = headless.Checks()
check = checks.check


def with_argument(argument):
    """A prefix that starts the program with one argument (headless.run takes none)."""
    return ("/bin/sh", "-c", 'exec "$1" "$0"', argument) if argument else ()


BLACK, WHITE = (0, 0, 0), (255, 255, 255)
CGA_C1 = {BLACK, (0x55, 0xFF, 0xFF), (0xFF, 0x55, 0xFF), WHITE}
EGA16 = {(r, g, b) for r, g, b in [
    (0, 0, 0), (0, 0, 0xAA), (0, 0xAA, 0), (0, 0xAA, 0xAA), (0xAA, 0, 0), (0xAA, 0, 0xAA),
    (0xAA, 0x55, 0), (0xAA, 0xAA, 0xAA), (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF),
    (0x55, 0xFF, 0x55), (0x55, 0xFF, 0xFF), (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF),
    (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]}

# adapter, argument, width, height, text size, colours the mode may show
DISPLAYS = [
    ("cga", None, 320, 200, 1, CGA_C1),
    ("ega", None, 640, 200, 1, EGA16),
    ("ega", "/h", 640, 350, 2, EGA16),
    ("ega", "/Hi-res", 640, 350, 2, EGA16),
    ("ega", "-h", 640, 200, 1, EGA16),
    ("vga", None, 640, 480, 2, EGA16),
    ("vga", "/h", 640, 480, 2, EGA16),
]

for program in PROGRAMS:
    name = os.path.basename(program)
    for adapter, argument, width, height, size, colours in DISPLAYS:
        what = "%s on %s%s" % (name, adapter, " " + argument if argument else "")
        r = headless.run(program, "MMMM<Enter><wait 1000><snap><Esc>",
                         env={"PC_ADAPTER": adapter}, prefix=with_argument(argument))
        pngs = r.pngs()
        check(what + ": Esc ends it with exit code 0", r.code == 0, r.code)
        if not check(what + ": one graphics snapshot", len(pngs) == 1, pngs):
            continue
        w, h, pix = read_png(pngs[0])
        check(what + ": %d x %d" % (width, height), (w, h) == (width, height), (w, h))
        if (w, h) != (width, height):
            continue
        max_x, max_y, text_h = w - 1, h - 1, 8 * size
        limit_x, limit_y = max_x - 2, max_y - text_h - 7
        seen = {c for line in pix for c in line}
        check(what + ": only the mode's colours", seen <= colours, sorted(seen - colours)[:4])
        # The strip text "MMMM": white, its top row max_y - h - 2, centred on max_x div 2.
        lit = [(x, y) for y in range(limit_y + 1, h) for x in range(w) if pix[y][x] != BLACK]
        top = min(y for _, y in lit) if lit else None
        left = min(x for x, _ in lit) if lit else None
        check(what + ": strip text at row %d, text size %d" % (max_y - text_h - 2, size),
              top == max_y - text_h - 2 and max(y for _, y in lit) <= max_y - 3 and
              max(y for _, y in lit) - top >= text_h // 2, (top, lit[-1:]))
        check(what + ": strip text centred on column %d" % (max_x // 2),
              left == max_x // 2 - 16 * size, left)
        check(what + ": strip text in the mode's highest colour",
              all(pix[y][x] == WHITE for x, y in lit), {pix[y][x] for x, y in lit})
        pattern = [(x, y) for y in range(0, limit_y + 1) for x in range(w) if pix[y][x] != BLACK]
        check(what + ": a pattern above the strip", len(pattern) > 100, len(pattern))
        check(what + ": nothing right of limit_x %d" % limit_x,
              all(x <= limit_x for x, _ in pattern), max(x for x, _ in pattern))
        text = r.snaps[-1] if r.snaps else []
        check(what + ": the text screen is back at the end", headless.blank(text),
              headless.show(text))

    # No graphics hardware: the report at the cursor (after the typed text), a key, exit code 1.
    r = headless.run(program, "Hi<Enter><snap>x", env={"PC_ADAPTER": "none"})
    snap = r.snaps[0] if r.snaps else [""] * 25
    check(name + " without graphics: exit code 1", r.code == 1, r.code)
    check(name + " without graphics: the report where the cursor was",
          row(snap, 11, 27, 42) == "Graphics error: No graphics hardware found",
          headless.show(snap))
    check(name + " without graphics: the graphics never started", r.pngs() == [], r.pngs())

    # 35 characters end the entry; the Esc typed next is read by the first pass.
    # The snapshot comes when the program next looks for a key: in graphics, without Enter.
    r = headless.run(program, "abcdefghijklmnopqrstuvwxyz012345678<snap><Esc>")
    check(name + ": 35 characters then Esc: exit code 0", r.code == 0, r.code)
    check(name + ": the 35th character started the graphics, without Enter",
          len(r.pngs()) == 1, r.pngs())

    # Enter on an empty field: no error, the graphics start and the strip stays blank.
    r = headless.run(program, "<Esc><Enter><wait 1000><snap><Esc>", env={"PC_ADAPTER": "cga"})
    pngs = r.pngs()
    check(name + ": an empty message: exit code 0", r.code == 0, r.code)
    if check(name + ": an empty message: the graphics start", len(pngs) == 1, pngs):
        _, _, pix = read_png(pngs[0])
        strip = [(x, y) for y in range(187, 200) for x in range(320) if pix[y][x] != BLACK]
        check(name + ": an empty message: the strip (rows 187 to 199) stays blank", not strip,
              strip[:4])
        check(name + ": an empty message: the pattern runs above it",
              any(c != BLACK for line in pix[:185] for c in line))

    r = headless.run(program, "<Esc>", env={"PC_ADAPTER": "ega2"}, echo_stderr=False)
    check(name + ": PC_ADAPTER=ega2 is refused before the screen starts",
          r.code == 1 and "PC_ADAPTER" in r.stderr and not r.snaps, (r.code, r.stderr))


# The pace on the virtual clock, seen from outside: the message moves right by two and a half
# characters after 350 passes (circles) or 1200 (lines) and back after as many again, so the
# times of the two jumps give the passes per second.
def strip_left(path, text_rows_from):
    _, _, pix = read_png(path)
    return min((x for line in pix[text_rows_from:] for x, c in enumerate(line) if c != BLACK),
               default=None)


# program, adapter, text size, snapshot step (ms), snapshots, passes per shift, passes a second
PACES = [(PROGRAMS[1], "vga", 2, 200, 30, 350, (50, 250)),
         (PROGRAMS[0], "cga", 1, 4000, 30, 1200, (10, 25))]
for program, adapter, size, step, count, passes, (slowest, fastest) in PACES:
    what = "%s on %s" % (os.path.basename(program), adapter)
    r = headless.run(program, "MMMM<Enter>" + "<wait %d><snap>" % step * count + "<Esc>",
                     env={"PC_ADAPTER": adapter})
    pngs = r.pngs()
    if not check(what + ": %d snapshots of the pattern" % count, len(pngs) == count, len(pngs)):
        continue
    _, h, _ = read_png(pngs[0])
    lefts = [strip_left(p, h - 8 * size - 3) for p in pngs]
    jumps = [(step * (i + 1), lefts[i] - lefts[i - 1]) for i in range(1, count)
             if lefts[i] != lefts[i - 1]]
    shift = 20 * size
    ok = len(jumps) == 2 and jumps[0][1] == shift and jumps[1][1] == -shift
    check(what + ": the message moves right by %d pixels and back" % shift, ok, jumps)
    if not ok:
        continue
    first, second = jumps[0][0], jumps[1][0]
    rate = passes * 1000 / first
    check(what + ": %d passes take %.1f s, %.0f passes a second (%d to %d)" %
          (passes, first / 1000, rate, slowest, fastest), slowest <= rate <= fastest, first)
    check(what + ": the way back takes as long again", abs((second - first) - first) <= 2 * step,
          (first, second))

# PC_MESSAGE skips the entry screen: its strip is the strip of the same message typed, every
# character the entry would not take shown as "?", cut at 35.
for program in PROGRAMS:
    name = os.path.basename(program)
    given = headless.run(program, "<wait 300><snap><Esc>",
                         env={"PC_ADAPTER": "cga", "PC_MESSAGE": "Tab\there, caf\u00e9 " + "x" * 40})
    typed = headless.run(program, "Tab?here, caf? " + "x" * 20 + "<wait 300><snap><Esc>",
                         env={"PC_ADAPTER": "cga"})
    strips = []
    for r in (given, typed):
        _, h, pix = read_png(r.pngs()[0]) if r.pngs() else (0, 0, [])
        strips.append(pix[h - 12:])
    check(name + ": PC_MESSAGE gives the strip of the typed message, no entry screen",
          given.code == 0 and strips[0] and strips[0] == strips[1],
          (given.code, given.stdout[-200:]))

headless.finish(checks)
