"""A private Xvfb for the savers' window tests, the environment of a program drawing on it, and
the start and end those tests share."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import headless  # noqa: E402


def start_xvfb():
    """(the Xvfb process, an environment for programs on it: no PC_ settings, no Wayland, its
    DISPLAY, no sound device, no leak report)."""
    if not shutil.which("Xvfb"):
        sys.exit("Xvfb is missing (package xvfb)")
    # The server writes its display number to a file, as the shell window tests have it do
    # (a pipe read at once was seen to fail under a loaded test run); one that ends without
    # telling it is started again.
    for _ in range(5):
        with tempfile.NamedTemporaryFile(prefix="xvfb_display_", delete=False) as f:
            number_file = f.name
        with open(number_file, "wb") as out:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp", "-noreset"],
                                    pass_fds=[out.fileno()], stderr=subprocess.DEVNULL)
        display = ""
        until = time.monotonic() + 20
        while time.monotonic() < until and xvfb.poll() is None:
            with open(number_file) as f:
                display = f.read().strip()
            if display.isdigit():
                break
            time.sleep(0.05)
        os.unlink(number_file)
        if display.isdigit() and xvfb.poll() is None:
            break
        xvfb.kill()
        xvfb.wait()
    else:
        sys.exit("Xvfb did not start")
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("PC_") or k in ("WAYLAND_DISPLAY", "XAUTHORITY",
                                                "XSCREENSAVER_WINDOW"))}
    env.update(DISPLAY=":" + display, SDL_AUDIODRIVER="dummy", ASAN_OPTIONS="detect_leaks=0")
    return xvfb, env


def start_test(prefix):
    """What a window test starts from: its named checks, a scratch folder (prefix), a private
    Xvfb and the environment of programs on it; stop_test(xvfb, tmp) ends the last two."""
    checks = headless.Checks()
    tmp = tempfile.mkdtemp(prefix=prefix)
    xvfb, env = start_xvfb()
    return checks, tmp, xvfb, env


def stop_test(xvfb, tmp):
    xvfb.terminate()
    xvfb.wait()
    shutil.rmtree(tmp, ignore_errors=True)
