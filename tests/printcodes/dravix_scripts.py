"""dravix as a whole program: key scripts on the headless display and the virtual clock.

Each case runs the program in a fresh directory with a key script and checks the exit code,
DRAVIX.CFG, the printer file and rows of the screen snapshots.
"""
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402
from headless import row  # noqa: E402

DRAVIX = sys.argv[1]
EMPTY = [255] * 50


def rep(key, n):
    return key * n


def run(keys, files=None, env_extra=None, cwd=None):
    """Runs dravix; returns (exit code, snapshots, directory)."""
    r = headless.run(DRAVIX, keys, files=files, env=env_extra, folder=cwd)
    return r.code, r.snaps, r.folder


def read(cwd, name):
    try:
        with open(os.path.join(cwd, name), "rb") as f:
            return list(f.read())
    except FileNotFoundError:
        return None


def cfg(slots):
    """50 bytes from {slot index: [codes]}."""
    data = list(EMPTY)
    for slot, codes in slots.items():
        for i, c in enumerate(codes):
            data[slot * 5 + i] = c
    return data


checks = headless.Checks()
check = checks.check


# Edit slot A to code 2, then send it; the menu shows it.
rc, snaps, d = run("A<Esc><Down><Down><Enter><Esc><snap>A<Enter><snap><Esc>")
check("edit: exit code", rc == 0, rc)
check("edit: DRAVIX.CFG", read(d, "DRAVIX.CFG") == cfg({0: [2]}), read(d, "DRAVIX.CFG"))
check("edit: printer", read(d, "LPT1.PRN") == [2, 7], read(d, "LPT1.PRN"))
check("edit: menu A shows 2", row(snaps[0], 6, 27, 30) == "<A> Compressed .......  2     ",
      row(snaps[0], 6))
check("edit: final screen clear", all(line.strip() == "" for line in snaps[-1]))

# The table persists: a second run loads it and appends to the printer file.
rc, snaps, d = run("<snap>A<Enter><Esc>", files={"DRAVIX.CFG": cfg({0: [27, 15]}),
                                                   "LPT1.PRN": [9]})
check("load: menu shows 27 and 15", row(snaps[0], 6, 51, 8) == "27  15  ", row(snaps[0], 6))
check("load: printer appended", read(d, "LPT1.PRN") == [9, 27, 15, 7], read(d, "LPT1.PRN"))

# First run without a file: chart 000..019, every slot empty, no file made.
rc, snaps, d = run("<snap><Esc>")
s = snaps[0]
check("start: chart", [row(s, r, 6, 3) for r in (3, 22)] == ["000", "019"])
check("start: slots empty", all(row(s, r, 51).strip() == "" for r in range(6, 16)))
check("start: title", row(s, 3, 37, 34) == "D  R  A  V  I  X             v.1.0")
check("start: key line", row(s, 22, 16, 64) ==
      " Letter+Enter = send code  │  Letter+Esc = edit  │  Esc = exit  ")
check("start: notice line", row(s, 24, 8, 1) == "♦" and "♦" in row(s, 24, 9), row(s, 24))
check("start: no file", read(d, "DRAVIX.CFG") is None and rc == 0)

# Page Down from chart top 230 shows the last page with the marker on row 3.
rc, snaps, d = run("A<Esc>" + rep("<PgDn>", 11) + rep("<Down>", 29) + "<snap><PgDn><snap>"
                   "<Enter><Esc><Esc>")
check("pgdn: before", row(snaps[0], 3, 6, 3) == "230" and row(snaps[0], 22, 2, 2) == "-►")
check("pgdn: after", row(snaps[1], 3, 6, 3) == "236" and row(snaps[1], 3, 2, 2) == "-►"
      and row(snaps[1], 22, 6, 3) == "255" and row(snaps[1], 22, 2, 2) == "  ", snaps[1][2])
check("pgdn: picked 236", read(d, "DRAVIX.CFG") == cfg({0: [236]}))

# Page Up from chart top 10 shows the first page with the marker on row 3.
rc, snaps, d = run("A<Esc>" + rep("<Down>", 29) + "<snap><PgUp><snap><Enter><Esc><Esc>")
check("pgup: before", row(snaps[0], 3, 6, 3) == "010")
check("pgup: after", row(snaps[1], 3, 6, 3) == "000" and row(snaps[1], 3, 2, 2) == "-►")
check("pgup: picked 0", read(d, "DRAVIX.CFG") == cfg({0: [0]}))

# Down on row 22 scrolls by one: codes 1..20.
rc, snaps, d = run("A<Esc>" + rep("<Down>", 20) + "<snap><Enter><Esc><Esc>")
check("scroll: rows", row(snaps[0], 3, 6, 3) == "001" and row(snaps[0], 22, 6, 3) == "020"
      and row(snaps[0], 22, 2, 2) == "-►")
check("scroll: picked 20", read(d, "DRAVIX.CFG") == cfg({0: [20]}))

# 255 takes a position but stores nothing; Down at 255 stays; Up from 0 stays.
rc, snaps, d = run("B<Esc><Up><Enter>" + rep("<PgDn>", 12) + rep("<Down>", 21) +
                   "<Enter><Up><Enter><Esc><snap>B<Enter><Esc>")
check("255: file", read(d, "DRAVIX.CFG") == cfg({1: [0, 255, 254]}), read(d, "DRAVIX.CFG"))
check("255: menu", row(snaps[0], 7, 51, 12) == "0    254    ", row(snaps[0], 7))
check("255: printer", read(d, "LPT1.PRN") == [0, 254, 7], read(d, "LPT1.PRN"))

# Five picks end the editor without Esc; the next keys are commands again.
rc, snaps, d = run("J<Esc><Enter>" + rep("<Down><Enter>", 3) + "<snap><Down><Enter>"
                   "<snap>J<Enter><Esc>")
check("five: prompt line", row(snaps[0], 16, 16, 33) == "  <J> Control Code:  0  1  2  3  ",
      row(snaps[0], 16))
check("five: editor ended", row(snaps[1], 16, 16).strip() == "" and
      row(snaps[1], 22, 16, 14) == " Letter+Enter ", row(snaps[1], 22))
check("five: file", read(d, "DRAVIX.CFG") == cfg({9: [0, 1, 2, 3, 4]}))
check("five: printer", read(d, "LPT1.PRN") == [0, 1, 2, 3, 4, 7])

# The chart stays where the last edit left it: the next edit starts with the marker on code 2.
rc, snaps, d = run("A<Esc><Down><Down><Esc>B<Esc><snap><Enter><Esc><Esc>")
check("chart kept: marker", row(snaps[0], 5, 2, 2) == "-►" and row(snaps[0], 3, 2, 2) == "  ",
      [row(snaps[0], r, 1, 13) for r in (3, 5)])
check("chart kept: picked 2", read(d, "DRAVIX.CFG") == cfg({1: [2]}), read(d, "DRAVIX.CFG"))

# Lower-case letters; other keys at the prompts are ignored (arrows are not letters).
rc, snaps, d = run("x1<Up><F1>c<Down>q<Esc><Down><Enter><Esc>c<PgUp><Enter><Esc>")
check("lower: file", read(d, "DRAVIX.CFG") == cfg({2: [1]}), read(d, "DRAVIX.CFG"))
check("lower: printer", read(d, "LPT1.PRN") == [1, 7], read(d, "LPT1.PRN"))

# Function and cursor keys are dropped whole at both prompts (F7 is 0 then 65, an 'A'; Home is
# 0 then 71, a 'G'), and in the chart only the arrow and page keys act.
rc, snaps, d = run("<F7><Home>C<F7><F8><Esc><Home><End><F7><Ins><Down><Enter><Esc>"
                   "<F7>C<F7><Enter><Esc>")
check("extended: file", read(d, "DRAVIX.CFG") == cfg({2: [1]}), read(d, "DRAVIX.CFG"))
check("extended: printer", read(d, "LPT1.PRN") == [1, 7], read(d, "LPT1.PRN"))

# Esc at once empties the slot and still saves.
rc, snaps, d = run("A<Esc><Esc><Esc>", files={"DRAVIX.CFG": cfg({0: [1, 2], 1: [3]})})
check("empty edit", read(d, "DRAVIX.CFG") == cfg({1: [3]}))

# An empty slot sends BEL alone.
rc, snaps, d = run("D<Enter><Esc>")
check("empty slot", read(d, "LPT1.PRN") == [7] and rc == 0)

# A short file keeps its whole records; the next save writes all 50 bytes.
rc, snaps, d = run("<snap>J<Esc><Enter><Esc><Esc>", files={"DRAVIX.CFG": [27, 15, 255, 255, 255,
                                                                         1, 2]})
check("short: menu", row(snaps[0], 6, 51, 8) == "27  15  " and row(snaps[0], 7, 51).strip() == "")
check("short: saved whole", read(d, "DRAVIX.CFG") == cfg({0: [27, 15], 9: [0]}))

# A printer that cannot be opened: message, the program carries on, the table is kept.
rc, snaps, d = run("A<Esc><Down><Enter><Esc>A<Enter><snap><Esc>",
                   env_extra={"LPT1": "/nonexistent-dir/printer"})
check("printer missing: exit code", rc == 0, rc)
check("printer missing: notice", "cannot open" in row(snaps[0], 24), row(snaps[0], 24))
check("printer missing: table saved", read(d, "DRAVIX.CFG") == cfg({0: [1]}))

# A printer that takes nothing (a full device) is reported.
if os.path.exists("/dev/full"):
    rc, snaps, d = run("A<Enter><snap><Esc>", env_extra={"LPT1": "/dev/full"})
    check("printer full: notice", "cannot write" in row(snaps[0], 24) and rc == 0, row(snaps[0], 24))

# A printer command that fails is reported; one that works gets the bytes.
rc, snaps, d = run("A<Enter><snap><Esc>", env_extra={"LPT1": "|cat >/dev/null; exit 3"})
check("printer command fails: notice", "Codes are saved" not in row(snaps[0], 24) and
      row(snaps[0], 24).strip().startswith("♦ "), row(snaps[0], 24))
rc, snaps, d = run("A<Enter><snap><Esc>", files={"DRAVIX.CFG": cfg({0: [65, 66]})},
                   env_extra={"LPT1": "|cat > out.bin"})
check("printer command", read(d, "out.bin") == [65, 66, 7], read(d, "out.bin"))
check("printer command: usual notice", "DRAVIX.CFG" in row(snaps[0], 24), row(snaps[0], 24))

# A printer that fails once and then works: the notice goes back to the usual one.
once = "|if [ -e tried ]; then cat > out.bin; else touch tried; cat >/dev/null; exit 1; fi"
rc, snaps, d = run("A<Enter><snap>A<Enter><snap><Esc>", env_extra={"LPT1": once})
check("printer recovers: notice", "Codes are saved" not in row(snaps[0], 24) and
      "Codes are saved" in row(snaps[1], 24), [row(snaps[0], 24), row(snaps[1], 24)])
check("printer recovers: bytes", read(d, "out.bin") == [7], read(d, "out.bin"))

# A settings file that cannot be written: the notice says so, nothing else changes.
rc, snaps, d = run("A<Esc><Enter><Esc><snap>A<Enter><Esc>", files={"DRAVIX.CFG": None})
check("save fails: notice", "could not be written" in row(snaps[0], 24), row(snaps[0], 24))
check("save fails: table in use", read(d, "LPT1.PRN") == [0, 7] and rc == 0)

# DRAVIX.CFG of other kinds: a read-only file is not written (the notice says so) and keeps its
# mode; a symbolic link stays a link and its target gets the table; a FIFO is no settings file
# (the program starts with an empty table instead of waiting for a writer) and is left alone.
def make_kind(d, kind):
    path = os.path.join(d, "DRAVIX.CFG")
    if kind == "read-only":
        with open(path, "wb") as f:
            f.write(bytes(cfg({0: [7]})))
        os.chmod(path, 0o444)
    elif kind == "link":
        os.mkdir(os.path.join(d, "kept"))
        with open(os.path.join(d, "kept", "codes.bin"), "wb") as f:
            f.write(bytes(cfg({0: [7]})))
        os.symlink("kept/codes.bin", path)
    elif kind == "fifo":
        os.mkfifo(path)


for kind, notice, target, after in [
        ("read-only", "could not be written", "DRAVIX.CFG", cfg({0: [7]})),
        ("link", "Codes are saved", "kept/codes.bin", cfg({0: [2]})),
        ("fifo", "could not be written", None, None)]:
    try:
        r = headless.run(DRAVIX, "<snap>A<Esc><Down><Down><Enter><Esc><snap>A<Enter><Esc>",
                         setup=lambda d, kind=kind: make_kind(d, kind), timeout=60)
    except subprocess.TimeoutExpired:
        check(f"settings file {kind}: runs", False, "hangs")
        continue
    rc, snaps, d = r.code, r.snaps, r.folder
    check(f"settings file {kind}: notice", rc == 0 and len(snaps) >= 2 and
          notice in row(snaps[1], 24), row(snaps[1], 24) if len(snaps) > 1 else rc)
    check(f"settings file {kind}: table in use", read(d, "LPT1.PRN") == [2, 7],
          read(d, "LPT1.PRN"))
    names = os.listdir(d) + (os.listdir(os.path.join(d, "kept")) if kind == "link" else [])
    check(f"settings file {kind}: no scratch file", not [n for n in names if n.startswith(".")],
          names)
    if target:
        check(f"settings file {kind}: contents", read(d, target) == after, read(d, target))
    mode = os.lstat(os.path.join(d, "DRAVIX.CFG")).st_mode
    want = {"read-only": stat.S_ISREG(mode) and (mode & 0o777) == 0o444,
            "link": stat.S_ISLNK(mode), "fifo": stat.S_ISFIFO(mode)}[kind]
    check(f"settings file {kind}: kind and mode kept", want, oct(mode))

headless.finish(checks)
