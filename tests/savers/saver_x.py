"""A private Xvfb for the savers' window tests, and the environment of a program drawing on it."""
import os
import shutil
import subprocess
import sys


def start_xvfb():
    """(the Xvfb process, an environment for programs on it: no PC_ settings, no Wayland, its
    DISPLAY, no sound device, no leak report)."""
    if not shutil.which("Xvfb"):
        sys.exit("Xvfb is missing (package xvfb)")
    # An X server that two tests start at the same moment may fail to tell its display number
    # and end; then start another (an empty answer would point DISPLAY at someone else's).
    for _ in range(5):
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"], pass_fds=[wfd],
                                stderr=subprocess.DEVNULL)
        os.close(wfd)
        display = os.read(rfd, 16).decode().strip()
        os.close(rfd)
        if display.isdigit():
            break
        xvfb.wait()
    else:
        sys.exit("Xvfb did not start")
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("PC_") or k in ("WAYLAND_DISPLAY", "XAUTHORITY",
                                                "XSCREENSAVER_WINDOW"))}
    env.update(DISPLAY=":" + display, SDL_AUDIODRIVER="dummy", ASAN_OPTIONS="detect_leaks=0")
    return xvfb, env
