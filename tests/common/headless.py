"""A program of the suite run headless with a key script: start it in a folder of its own, read
back its snapshots (text screens of 25 rows, graphics screens as numbered PNG files), the speaker
log and the files it left, and report named checks. Shared by the whole-program tests.

    from headless import Checks, run, row
    checks = Checks()
    r = run(PROGRAM, "abc<Enter><snap><Esc>")
    checks.check("typed text shown", row(r.snaps[0], 5, 1, 3) == "abc", row(r.snaps[0], 5))
    finish(checks)
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

import checks

Checks = checks.Checks  # the checks of the script tests

ROWS = 25


class Result:
    """What one run left: exit code, text snapshots, the folder it ran in and its output."""

    def __init__(self, code, snaps, folder, stdout, stderr):
        self.code, self.snaps, self.folder = code, snaps, folder
        self.stdout, self.stderr = stdout, stderr

    # The names the older tests used.
    @property
    def screens(self):
        return self.snaps

    def path(self, name):
        return os.path.join(self.folder, name)

    def file(self, name):
        """The bytes of a file in the run's folder, or None when it does not exist."""
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def pngs(self):
        """Paths of the graphics snapshots, in order (screen.txt-001.png, ...)."""
        return sorted(glob.glob(self.path("screen.txt") + "-*.png"))

    def tones(self):
        """The speaker log as (time in ms, frequency) pairs; frequency 0 is silence."""
        data = self.file("speaker")
        if data is None:
            return []
        return [tuple(int(x) for x in line.split()) for line in data.decode().splitlines()
                if line.strip()]


def read_snapshots(path):
    """The text snapshots of a PC_SCREEN file: lists of 25 rows."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        return []
    return [lines[i:i + ROWS] for i in range(0, len(lines) - ROWS + 1, ROWS)]


_made = []


def cleanup():
    """Removes the folders that run() made."""
    for folder in _made:
        shutil.rmtree(folder, ignore_errors=True)


def run(program, keys, files=None, env=None, clock="virtual", folder=None, timeout=120,
        setup=None, prefix=(), keep_host_settings=False, echo_stderr=True):
    """Runs program headless in folder (a new temporary one when None) with the key script keys.

    files: {name: bytes or list of ints, or None for a folder} written first. env: settings added
    last; a value may be a function of the folder. Host settings of the caller (PC_*, COMn, LPT1)
    are dropped unless keep_host_settings. setup(folder) runs before the program starts.
    """
    if folder is None:
        folder = tempfile.mkdtemp(prefix=os.path.basename(program) + "-run-")
        _made.append(folder)
    for name, data in (files or {}).items():
        path = os.path.join(folder, name)
        if data is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(bytes(data))
    keys_file = os.path.join(folder, "keys.txt")
    with open(keys_file, "w", encoding="utf-8") as f:
        f.write(keys)
    screen = os.path.join(folder, "screen.txt")
    full_env = dict(os.environ)
    if not keep_host_settings:
        full_env = {k: v for k, v in full_env.items()
                    if not (k.startswith("PC_") or k.startswith("COM") or k == "LPT1")}
    full_env.update(PC_DISPLAY="headless", PC_CLOCK=clock, PC_KEYS=keys_file, PC_SCREEN=screen,
                    PC_SPEAKER_LOG=os.path.join(folder, "speaker"))
    full_env.update({k: (v(folder) if callable(v) else v) for k, v in (env or {}).items()})
    if setup:
        setup(folder)
    p = subprocess.run(list(prefix) + [program], cwd=folder, env=full_env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    stderr = p.stderr.decode("utf-8", "replace")
    if p.returncode != 0 and echo_stderr and stderr:
        sys.stderr.write(stderr)
    return Result(p.returncode, read_snapshots(screen), folder,
                  p.stdout.decode("utf-8", "replace"), stderr)


def row(snap, r, col=1, width=80):
    """Text of row r (1-based) of a snapshot, from column col, width characters."""
    return snap[r - 1][col - 1:col - 1 + width]


def cell(snap, column, r, width=1):
    """Text at 1-based (column, row) of a snapshot."""
    return row(snap, r, column, width)


def show(snap):
    """A snapshot with row numbers, for failure reports."""
    return "\n".join("%2d|%s|" % (i + 1, line) for i, line in enumerate(snap))


def blank(snap):
    return all(line.strip() == "" for line in snap)


def finish(checks):
    """Removes the folders of the runs, then ends the test as checks.finish() does."""
    cleanup()
    checks.finish()
