"""The savers and walkshow as XScreenSaver hacks under Xvfb (real clock): a window made by the
test, named with -window-id (or in XSCREENSAVER_WINDOW with -root), shows the program's picture
at the window's whole size (the savers: the strip of a headless run with the same PC_MESSAGE under
a lit pattern; walkshow: its scene); SIGTERM ends the program with exit code 0 within a second,
and so does the window going away.

usage: saver_hack.py MSGLINES MSGCIRCLES WALKSHOW WINDOW_PROBE
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402
from saver_png import read_png  # noqa: E402
from saver_x import start_test, stop_test  # noqa: E402

MSGLINES, MSGCIRCLES, WALKSHOW, PROBE = sys.argv[1:5]
BIN = os.path.dirname(WALKSHOW)
MESSAGE = "Hack"
BLACK = (0, 0, 0)

checks, tmp, xvfb, env = start_test("savers_hack_")
check = checks.check
env.update(PC_MESSAGE=MESSAGE, PC_ADAPTER="cga")


def probe(*args, **kw):
    return subprocess.run([PROBE] + list(args), cwd=tmp, env=env, capture_output=True,
                          timeout=30, **kw)


def make_window(name, w, h):
    p = subprocess.Popen([PROBE, "make", name, str(w), str(h)], cwd=tmp, env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    return p, int(p.stdout.readline())


def shows(name, want_png, from_line, lit_above):
    """Waits until the window shows want_png from line from_line on (at a whole multiple, 4:3,
    letterboxed) and, with lit_above, more than 50 lit pixels above that part."""
    deadline, r = time.time() + 20, None
    while time.time() < deadline:
        time.sleep(0.3)
        if probe("grab", name, "shot.png").returncode != 0:
            continue
        r = probe("check", "shot.png", want_png, str(from_line))
        if r.returncode != 0:
            continue
        if not lit_above:
            return True, r.stdout
        w, h, pix = read_png(os.path.join(tmp, "shot.png"))
        top = h * 3 // 4  # above the strip, at any multiple
        if sum(1 for y in range(0, top, 2) for x in range(0, w, 2) if pix[y][x] != BLACK) > 50:
            return True, r.stdout
    return False, r.stdout + r.stderr if r else b"no screenshot"


def ends(p, what, how):
    start = time.time()
    try:
        code = p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        code = None
    took = time.time() - start
    check("%s: %s ends it with exit code 0 within a second (%.2f s)" % (what, how, took),
          code == 0 and took < 1.0, (code, took, p.stderr.read().decode(errors="replace")[-300:]))


def saver_strip(program):
    r = headless.run(program, "<wait 300><snap><Esc>", env={"PC_ADAPTER": "cga",
                                                            "PC_MESSAGE": MESSAGE})
    shutil.copy(r.pngs()[0], os.path.join(tmp, "strip.png"))
    return 200 - 8 - 4  # the strip's first line in 320 x 200 (8-line font)


try:
    # msglines -window-id: the strip and the pattern; SIGTERM ends it.
    from_line = saver_strip(MSGLINES)
    win, wid = make_window("hack one", 800, 600)
    p = subprocess.Popen([MSGLINES, "-window-id", hex(wid)], cwd=tmp, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ok, detail = shows("hack one", "strip.png", from_line, True)
    check("msglines -window-id: the window shows the strip of PC_MESSAGE under the pattern",
          ok, detail)
    p.send_signal(signal.SIGTERM)
    ends(p, "msglines -window-id", "SIGTERM")
    win.stdin.close()
    win.wait(timeout=10)

    # msgcircles -root in XSCREENSAVER_WINDOW: the window going away ends it.
    from_line = saver_strip(MSGCIRCLES)
    win, wid = make_window("hack two", 640, 480)
    p = subprocess.Popen([MSGCIRCLES, "-root"], cwd=tmp, env=dict(env, XSCREENSAVER_WINDOW=str(wid)),
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ok, detail = shows("hack two", "strip.png", from_line, True)
    check("msgcircles -root with XSCREENSAVER_WINDOW: the strip under the pattern", ok, detail)
    win.stdin.close()
    win.wait(timeout=10)
    ends(p, "msgcircles -root", "the window going away")

    # walkshow -window-id: its scene; SIGTERM ends it.
    subprocess.run([os.path.join(BIN, "make_scene_pictures"), tmp], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(tmp, "walk.cpr"), "wb") as f:
        f.write(b"\241\200\076\000")  # a figure of colour 0 only: the background stays
    subprocess.run([os.path.join(BIN, "cpr2png"), "--palette", "0", "qs.cpr", "scene.png"],
                   cwd=tmp, check=True)
    win, wid = make_window("hack three", 1024, 768)
    p = subprocess.Popen([WALKSHOW, "-window-id", str(wid)], cwd=tmp, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    ok, detail = shows("hack three", "scene.png", 0, False)
    check("walkshow -window-id: the window shows the scene", ok, detail)
    p.send_signal(signal.SIGTERM)
    ends(p, "walkshow -window-id", "SIGTERM")
    win.stdin.close()
    win.wait(timeout=10)

    # A window number that is no number is refused in one line.
    r = subprocess.run([MSGLINES, "-window-id", "nine"], env=env, capture_output=True, timeout=20)
    check("-window-id nine: one line, exit code 1",
          r.returncode == 1 and b"-window-id must be the number of a window" in r.stderr,
          (r.returncode, r.stderr))
finally:
    stop_test(xvfb, tmp)
headless.finish(checks)
