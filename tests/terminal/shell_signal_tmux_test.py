"""ostrel in a real terminal (tmux) ended by a signal while its F6 shell runs: the shell, which
has put the terminal in raw mode as an interactive shell does, is hung up on and waited for, and
the terminal gets back the modes it had before ostrel started. A termination signal ends ostrel
with 128 + the signal; a crash signal (SIGSEGV, SIGABRT) ends it as a crash does (the
sanitizer's report or the default action), and the shell with it.

Usage: shell_signal_tmux_test.py OSTREL_BINARY
"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from tmux_pane import Checks, Pane, require_tmux  # noqa: E402

OSTREL = os.path.abspath(sys.argv[1])
check = Checks()
require_tmux()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def child_of(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            kids = f.read().split()
        return int(kids[0]) if kids else None
    except FileNotFoundError:
        return None


for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGSEGV, signal.SIGABRT):
    crash = sig in (signal.SIGSEGV, signal.SIGABRT)
    name = signal.Signals(sig).name
    work = tempfile.mkdtemp(prefix="ostrel-shell-signal-")
    shell = os.path.join(work, "shell.sh")
    with open(shell, "w") as f:
        # A shell that takes the terminal as readline does, then waits for its user.
        f.write("#!/bin/sh\nstty -icanon -echo\necho $$ > %s/shell.pid\nexec sleep 300\n" % work)
    os.chmod(shell, 0o755)
    pane = Pane("shellsig-" + name, OSTREL, work,
                {"PC_CLOCK": "real", "COM1": "exec:stty raw -echo; exec cat", "COMSPEC": shell})
    try:
        pane.wait_for(lambda r: "OSTREL" in "".join(r))
        pane.keys("Escape")
        pane.wait_for(lambda r: "Prepare your modem" in "".join(r))
        pane.keys("x")
        pane.wait_for(lambda r: r[0].startswith(" F1-Help"), timeout_s=30)
        pid_file = os.path.join(work, "shell.pid")
        for attempt in range(5):  # a key typed while the modem is set up may come too early
            pane.keys("F6")
            deadline = time.monotonic() + 4
            while not os.path.exists(pid_file) and time.monotonic() < deadline:
                time.sleep(0.02)
            if os.path.exists(pid_file):
                break
        time.sleep(0.2)  # the shell has set the terminal raw and written its number
        text = open(pid_file).read() if os.path.exists(pid_file) else ""
        shell_pid = int(text) if text.strip().isdigit() else None
        check(name + ": shell running", shell_pid is not None and alive(shell_pid))
        pane_pid = int(pane.tmux("display-message", "-p", "-t", "p", "#{pane_pid}").strip())
        ostrel_pid = child_of(pane_pid)
        check(name + ": ostrel found", ostrel_pid is not None)
        if ostrel_pid:
            os.kill(ostrel_pid, sig)
        code = pane.wait_exit()
        after = os.path.join(work, "stty.after")
        deadline = time.monotonic() + 5  # the file is made before stty has written to it
        while code is not None and time.monotonic() < deadline and not open(after).read().strip():
            time.sleep(0.02)
        if crash:
            check(name + ": ends as a crash", code not in (None, 0), code)
        else:
            check(name + ": ends with 128 + signal", code == 128 + sig, code)
        modes = [open(os.path.join(work, f)).read().strip() if os.path.exists(os.path.join(work, f))
                 else "" for f in ("stty.before", "stty.after")]
        check(name + ": terminal modes restored", code is not None and pane.terminal_restored(),
              " -> ".join(modes))
        gone = shell_pid is not None and not alive(shell_pid)
        check(name + ": shell ended, not left behind", gone)
        if shell_pid and not gone:
            os.kill(shell_pid, signal.SIGKILL)
    finally:
        pane.kill()
        shutil.rmtree(work, ignore_errors=True)

check.finish()
