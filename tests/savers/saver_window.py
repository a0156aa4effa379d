"""The savers in the SDL2 window under Xvfb, seen from outside through X screenshots (real clock):
the mode is shown at 4:3 at the largest whole multiple of its width that fits the window (also
after a resize) with black bars, sharp columns, and every line one of the mode's lines or a blend
of its neighbours (the sharp step of a height that is no whole multiple);
the message strip is the strip of a headless run, every line of it at one height
(window_probe check), and the running pattern above it, sampled back at the mode's own
resolution, is mirrored both ways; Esc typed into the window ends the
saver with exit code 0.

usage: saver_window.py MSGLINES MSGCIRCLES WINDOW_PROBE
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402
from saver_png import read_png  # noqa: E402
from saver_x import start_test, stop_test  # noqa: E402

MSGLINES, MSGCIRCLES, PROBE = sys.argv[1:4]
MESSAGE = "4:3"
BLACK = (0, 0, 0)

checks, tmp, xvfb, env = start_test("savers_window_")
check = checks.check
env.update(PC_DISPLAY="window")


def probe(*args):
    return subprocess.run([PROBE] + list(args), cwd=tmp, env=env, capture_output=True, timeout=30)


def strip_of_headless_run(program, adapter):
    """The mode picture of a headless run with the same message (the strip does not move), and
    a copy of its PNG file."""
    r = headless.run(program, MESSAGE + "<Enter><snap><Esc>", env={"PC_ADAPTER": adapter})
    png = r.pngs()[0]
    shutil.copy(png, os.path.join(tmp, "want.png"))
    return read_png(png)


def sample(shot, w, h):
    """The mode picture (w x h) back from a window screenshot: k times its width at 4:3, k as
    large as fits, centred, read at the centre of each mode pixel; also whether the bars around
    it are black and whether it is sharp: every pixel the same as the others of its k columns, and
    one of the picture's own colours or between the pixels above and below it (a blended line)."""
    sw, sh, pix = shot
    k = 1
    while (k + 1) * w <= sw and round((k + 1) * w * 3 / 4) <= sh:
        k += 1
    rw, rh = k * w, round(k * w * 3 / 4)
    rx, ry = (sw - rw) // 2, (sh - rh) // 2
    rows = [[pix[int(ry + (v + 0.5) * rh / h)][int(rx + (u + 0.5) * rw / w)] for u in range(w)]
            for v in range(h)]
    bars_black = all(pix[y][x] == BLACK for y in range(sh) for x in range(sw)
                     if (x < rx - 1 or x > rx + rw or y < ry - 1 or y > ry + rh))
    colours = {c for line in rows for c in line}

    def between(y, x):
        return all(min(a, b) <= c <= max(a, b)
                   for a, b, c in zip(pix[y - 1][x], pix[y + 1][x], pix[y][x]))
    sharp = all(pix[y][x] == pix[y][rx + (x - rx) // k * k] and
                (pix[y][x] in colours or between(y, x))
                for y in range(ry + 1, ry + rh - 1) for x in range(rx, rx + rw, 3))
    return rows, bars_black, sharp, (rx, ry, rw, rh)


def run_in_window(program, adapter, resize=None):
    name = os.path.basename(program)
    what = "%s on %s in the window" % (name, adapter)
    want_w, want_h, want = strip_of_headless_run(program, adapter)
    want_png = os.path.join(tmp, "want.png")
    keys = os.path.join(tmp, "keys")
    with open(keys, "w") as f:
        f.write(MESSAGE + "<Enter><wait 3600000><Esc>")
    p = subprocess.Popen([program], cwd=tmp, env=dict(env, PC_ADAPTER=adapter, PC_KEYS=keys),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    shot, good = None, False
    rect = bars_black = sharp = strip_same = None
    lit, mirrored = [], 0
    deadline = time.time() + 60  # a loaded machine may take long to show the first frames
    while time.time() < deadline and not good:
        time.sleep(0.3)
        if probe("grab", name, "shot.png").returncode != 0:
            continue
        if resize:
            probe("resize", name, *resize)
            resize = None
            continue
        shot = read_png(os.path.join(tmp, "shot.png"))
        rows, bars_black, sharp, rect = sample(shot, want_w, want_h)
        limit_x, limit_y = want_w - 3, want_h - 1 - 8 * (2 if adapter == "vga" else 1) - 7
        strip_same = probe("check", "shot.png", want_png, str(limit_y + 1)).returncode == 0
        lit = [(x, y) for y in range(limit_y + 1) for x in range(limit_x + 1)
               if rows[y][x] != BLACK]
        mirrored = sum(1 for x, y in lit if rows[y][limit_x - x] != BLACK and
                       rows[limit_y - y][x] != BLACK)
        # A screenshot may catch a set half drawn: nearly every pixel must have its mirrors.
        good = (bars_black and sharp and strip_same and len(lit) > 50 and
                mirrored >= 0.9 * len(lit))
    check(what + ": the mode at 4:3 %s, black bars, sharp pixels" % (rect,),
          shot is not None and bars_black and sharp, (bars_black, sharp))
    check(what + ": the strip is the headless strip, every line at one height",
          shot is not None and strip_same)
    check(what + ": a pattern mirrored both ways above it",
          shot is not None and len(lit) > 50 and mirrored >= 0.9 * len(lit),
          (len(lit), mirrored))
    probe("key", name, "Escape")
    try:
        code = p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        code = None
    check(what + ": Esc typed into the window ends it with exit code 0", code == 0,
          (code, p.stderr.read().decode(errors="replace")[-300:]))


try:
    run_in_window(MSGLINES, "cga")
    run_in_window(MSGCIRCLES, "vga")
    run_in_window(MSGCIRCLES, "ega", ("900", "480"))  # letterboxed
finally:
    stop_test(xvfb, tmp)
headless.finish(checks)
