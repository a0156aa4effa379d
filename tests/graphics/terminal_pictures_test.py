"""The graphics programs in a terminal that shows pictures, on a real pty whose size in pixels
the test sets (virtual clock, key scripts): every graphics snapshot is one of the pictures sent
to the terminal, in order, at a whole multiple that fits: sixel decoded by libsixel's sixel2png
(its colours are percentages, so a channel may be off by 2), kitty graphics by the decoder here
(exact). Without a display server a terminal that answers the queries gets its kind of picture
on its own; tmux, which shows none, and a terminal that answers nothing keep the one-line
message; the terminal's modes are back as they were at the end, also after SIGTERM.

usage: terminal_pictures_test.py PICTURE_MATCH OPENPIC MAKE_SAMPLE_PIC WALKSHOW MSGLINES
"""
import base64
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import checks  # noqa: E402
import tmux_pane  # noqa: E402

MATCH, OPENPIC, MAKE_PIC, WALKSHOW, MSGLINES = sys.argv[1:6]
MAKE_SCENE = os.path.join(os.path.dirname(WALKSHOW), "make_scene_pictures")
ROWS, COLS, WIDTH_PX, HEIGHT_PX = 40, 120, 1200, 800  # 10 x 20 cells: 320 x 200 fits 3 x

c = checks.Checks()
check = c.check
if not shutil.which("sixel2png"):
    sys.exit("sixel2png is missing (package libsixel-bin)")
tmp = tempfile.mkdtemp(prefix="terminal_pictures_")
subprocess.run([MAKE_PIC, os.path.join(tmp, "OPEN.PIC")], check=True)
subprocess.run([MAKE_SCENE, tmp], check=True, stdout=subprocess.DEVNULL)
BASE_ENV = {k: v for k, v in os.environ.items()
            if not (k.startswith("PC_") or k in ("DISPLAY", "WAYLAND_DISPLAY"))}
BASE_ENV.update(TERM="xterm-256color", LANG="C.UTF-8", ASAN_OPTIONS="detect_leaks=0")


def on_pty(argv, env, answer=None, winsize=(ROWS, COLS, WIDTH_PX, HEIGHT_PX), timeout=120,
           term_after=None):
    """Runs argv on a new pty; answer(query bytes) gives what the terminal says back to them;
    with term_after, SIGTERM is sent that many seconds after the first picture.
    Returns (exit code, output, terminal modes before, after)."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(tmp)
        os.execve(argv[0], argv, env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", *winsize))
    before = termios.tcgetattr(fd)
    out, asked, end = b"", 0, time.time() + timeout
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            continue
        try:
            data = os.read(fd, 1 << 16)
        except OSError:
            break
        if not data:
            break
        out += data
        if term_after is not None and b"\033P" in out:
            time.sleep(term_after)
            os.kill(pid, 15)
            term_after = None
        if answer and out.count(b"\033[c") > asked:
            asked = out.count(b"\033[c")
            os.write(fd, answer(out))
    after = termios.tcgetattr(fd)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), out, before, after


def sixel_pictures(out, tag):
    paths = []
    for n, m in enumerate(re.finditer(rb"\033P[0-9;]*q.*?\033\\", out, re.S)):
        six, png = os.path.join(tmp, "%s-%03d.six" % (tag, n)), \
            os.path.join(tmp, "%s-%03d.png" % (tag, n))
        with open(six, "wb") as f:
            f.write(m.group(0))
        subprocess.run(["sixel2png", "-i", six, "-o", png], check=True)
        paths.append(png)
    return paths


def write_png(path, w, h, rgb):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + rgb[y * w * 3:(y + 1) * w * 3] for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def kitty_pictures(out, tag):
    """The pictures of the kitty graphics commands: chunks joined until m=0, RGB (f=24),
    deflated with o=z; each written as a PNG file."""
    paths, keys, data = [], {}, b""
    for m in re.finditer(rb"\033_G([^;\033]*)(?:;([^\033]*))?\033\\", out):
        fields = dict(kv.split(b"=", 1) for kv in m.group(1).split(b",") if b"=" in kv)
        if fields.get(b"a") in (b"d", b"q"):  # removals, the query
            continue
        if not data:
            keys = fields
        data += m.group(2) or b""
        if len(m.group(2) or b"") > 4096:
            check("%s: kitty chunks of at most 4096 characters" % tag, False, len(m.group(2)))
        if fields.get(b"m", b"0") == b"1":
            continue
        pixels = base64.b64decode(data)
        if keys.get(b"o") == b"z":
            pixels = zlib.decompress(pixels)
        w, h = int(keys[b"s"]), int(keys[b"v"])
        if not (keys.get(b"f") == b"24" and keys.get(b"i") == b"1" and keys.get(b"q") == b"2"
                and keys.get(b"C") == b"1" and len(pixels) == w * h * 3):
            check("%s: kitty picture %d is w x h RGB, image 1, no answers, the cursor kept"
                  % (tag, len(paths)), False, (keys, len(pixels)))
        png = os.path.join(tmp, "%s-%03d.png" % (tag, len(paths)))
        write_png(png, w, h, pixels)
        paths.append(png)
        data = b""
    return paths


def fitting_scale(snap, pixels):
    """The whole multiple of the snapshot's size that fits pixels, its bottom row left free."""
    with open(snap, "rb") as f:
        w, h = struct.unpack(">II", f.read(24)[16:24])
    if not pixels:
        return 1
    return max(1, min(pixels[0] // w, pixels[1] * (ROWS - 1) // ROWS // h))


def snapshots_shown(tag, pictures, tolerance, pixels):
    """Every graphics snapshot is one of the pictures, in order, at the multiple that fits a
    terminal of pixels (None: not known, 1 x)."""
    snaps = sorted(p for p in os.listdir(tmp) if p.startswith("shot-") and p.endswith(".png"))
    check("%s: graphics snapshots were taken" % tag, snaps, os.listdir(tmp))
    at = 0
    for snap in snaps:
        r = subprocess.run([MATCH, str(tolerance), os.path.join(tmp, snap)] + pictures[at:],
                           capture_output=True, text=True)
        found = r.stdout.split()
        check("%s: %s is shown as a picture (after picture %d)" % (tag, snap, at),
              r.returncode == 0, (len(pictures), r.stderr))
        if r.returncode != 0:
            return
        want_k = fitting_scale(os.path.join(tmp, snap), pixels)
        check("%s: %s is shown at %d x" % (tag, snap, want_k), int(found[1]) == want_k, found)
        at += int(found[0])


def clean():
    for p in os.listdir(tmp):
        if p.startswith("shot") or p.endswith(".six") or p.endswith(".png"):
            os.remove(os.path.join(tmp, p))


RUNS = [
    ("openpic", [OPENPIC], "<wait 500><snap><Esc>"),
    ("walkshow", [WALKSHOW], "<wait 2000><snap><wait 1500><snap> "),
    ("msglines", [MSGLINES], "Sixel<Enter><wait 700><snap><wait 900><snap><Esc>"),
]
for kind, decode, tolerance in (("sixel", sixel_pictures, 2), ("kitty", kitty_pictures, 0)):
    for tag, argv, keys in RUNS:
        clean()
        with open(os.path.join(tmp, "keys"), "w") as f:
            f.write(keys)
        env = dict(BASE_ENV, PC_DISPLAY=kind, PC_CLOCK="virtual", PC_KEYS="keys",
                   PC_SCREEN="shot")
        code, out, before, after = on_pty(argv, env)
        name = "%s %s" % (kind, tag)
        check("%s: exit code 0" % name, code == 0, (code, out[-300:]))
        check("%s: the terminal's modes are back" % name, before == after)
        snapshots_shown(name, decode(out, tag), tolerance, (WIDTH_PX, HEIGHT_PX))

# SIGTERM while the pattern runs on the real clock: the terminal is put back.
code, out, before, after = on_pty([MSGLINES], dict(BASE_ENV, PC_DISPLAY="sixel",
                                                   PC_MESSAGE="Bye"), term_after=0.5)
left = out.rfind(b"\033[?1049l") > out.rfind(b"\033P")
check("sixel msglines: SIGTERM ends it with exit code 143, the modes back, the alternate "
      "screen left", code == 143 and before == after and left, (code, out[-80:]))

# A terminal that does not say its size in pixels: 1 x.
clean()
with open(os.path.join(tmp, "keys"), "w") as f:
    f.write("<wait 300><snap><Esc>")
code, out, _, _ = on_pty([OPENPIC], dict(BASE_ENV, PC_DISPLAY="sixel", PC_CLOCK="virtual",
                                         PC_KEYS="keys", PC_SCREEN="shot"),
                         winsize=(ROWS, COLS, 0, 0))
snapshots_shown("sixel at an unknown pixel size", sixel_pictures(out, "one"), 2, None)

# A host notice while a picture is up (COM2=pty tells the pty's path): on the terminal's bottom
# row, which the picture leaves free, in reverse video short of the last cell; the row is cleared
# once the notice is over (5 s on the clock).
with open(os.path.join(tmp, "keys"), "w") as f:
    f.write("<wait 500><snap><wait 6000><snap><Esc>")
BOTTOM = b"\033[%d;1H\033[0m\033[2K" % ROWS
for kind, picture in (("sixel", b"\033P"), ("kitty", b"\033_Ga=T")):
    clean()
    code, out, _, _ = on_pty([OPENPIC], dict(BASE_ENV, PC_DISPLAY=kind, PC_CLOCK="virtual",
                                             PC_KEYS="keys", PC_SCREEN="shot", COM2="pty"))
    shown = re.search(re.escape(BOTTOM) + rb"\033\[7m( COM2 is the pty /dev/pts/\d+ *)\033\[0m",
                      out)
    check("%s openpic: the notice on the bottom row after the picture" % kind,
          code == 0 and shown and out.find(picture) < shown.start() and
          len(shown.group(1)) == COLS - 1, (code, out.find(picture), shown, out[-300:]))
    if shown:
        end = out.find(BOTTOM, shown.end())
        check("%s openpic: the row cleared when the notice is over" % kind,
              end > 0 and not out.startswith(b"\033[7m", end + len(BOTTOM)), out[shown.end():])


def answers(da1, kitty=False, size=None):
    def answer(out):
        said = b""
        if kitty and b"\033_Gi=31," in out:
            said += b"\033_Gi=31;OK\033\\"
        if size and b"\033[14t" in out:
            said += b"\033[4;%d;%dt" % size
        return said + da1
    return answer


# No display server: the answers choose.
MESSAGE = b"cannot open a window"
for what, answer, want in (
        ("a terminal with sixel (DA1 attribute 4)", answers(b"\033[?62;4;22c"), "sixel"),
        ("a terminal with kitty graphics", answers(b"\033[?62;22c", kitty=True), "kitty"),
        ("a terminal with neither", answers(b"\033[?62;22c"), None),
        ("a terminal that answers nothing", None, None)):
    clean()
    with open(os.path.join(tmp, "keys"), "w") as f:
        f.write("<wait 300><snap><Esc>")
    env = dict(BASE_ENV, PC_CLOCK="virtual", PC_KEYS="keys", PC_SCREEN="shot")
    code, out, before, after = on_pty([OPENPIC], env, answer=answer,
                                      winsize=(ROWS, COLS, 0, 0) if want == "sixel" else
                                      (ROWS, COLS, WIDTH_PX, HEIGHT_PX))
    check("%s: the terminal's modes are back" % what, before == after)
    if want is None:
        check("%s: the one-line message, exit code 1" % what,
              code == 1 and MESSAGE in out and b"\033P" not in out and b"\033_Ga" not in out,
              (code, out[-300:]))
        continue
    check("%s: exit code 0" % what, code == 0, (code, out[-300:]))
    pictures = sixel_pictures(out, "auto") if want == "sixel" else kitty_pictures(out, "auto")
    snapshots_shown("%s (%s)" % (what, want), pictures, 2 if want == "sixel" else 0,
                    None if want == "sixel" else (WIDTH_PX, HEIGHT_PX))

# The sixel terminal that says its size in pixels only through CSI 14 t.
clean()
code, out, _, _ = on_pty([OPENPIC], dict(BASE_ENV, PC_DISPLAY="sixel", PC_CLOCK="virtual",
                                         PC_KEYS="keys", PC_SCREEN="shot"),
                         answer=answers(b"\033[?62;4c", size=(HEIGHT_PX, WIDTH_PX)),
                         winsize=(ROWS, COLS, 0, 0))
snapshots_shown("sixel sized by CSI 14 t", sixel_pictures(out, "csi"), 2, (WIDTH_PX, HEIGHT_PX))

# tmux answers DA1 without attribute 4 and shows no pictures: the one-line message stays.
tmux_pane.require_tmux()
sock = "pictures-%d" % os.getpid()
env_words = " ".join("%s=%s" % kv for kv in (("TERM", "tmux-256color"),))
for tag, program in (("openpic", OPENPIC), ("walkshow", WALKSHOW), ("msglines", MSGLINES)):
    tmux_pane.tmux(sock, "new-session", "-d", "-s", tag, "-x", "80", "-y", "25",
                   "cd %s && env -u DISPLAY -u WAYLAND_DISPLAY -u PC_DISPLAY %s %s; echo code $?;"
                   " sleep 60" % (tmp, env_words, program))
    text, end = "", time.time() + 20
    while time.time() < end and "code " not in text:
        time.sleep(0.2)
        text = tmux_pane.tmux(sock, "capture-pane", "-p", "-J", "-t", tag)
    lines = [line for line in text.splitlines() if line.strip()]
    check("tmux %s: one line of message and exit code 1" % tag,
          len(lines) == 2 and "cannot open a window" in lines[0] and lines[1] == "code 1",
          text)
tmux_pane.tmux(sock, "kill-server", check=False)

shutil.rmtree(tmp, ignore_errors=True)
c.finish()
