"""ostrel's transfer screens in a real terminal (tmux): menus, titles, hints, prompts and
outcomes, with lrzsz rx, then lrzsz sx, as the far end of COM1 and then cat collecting the ASCII upload.

  tmux_screens.py OSTREL
"""
import os
import subprocess
import sys
import tempfile
import time


class Screen:
    def __init__(self, socket):
        self.socket = socket

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket] + list(args), capture_output=True, text=True)

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "t").stdout

    def keys(self, *keys):
        for k in keys:
            self.tmux("send-keys", "-t", "t", k)
            time.sleep(0.15)

    def wait_for(self, *texts, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            screen = self.text()
            if all(t in screen for t in texts):
                return screen
            time.sleep(0.1)
        print(self.text())
        raise SystemExit("FAIL: waited for %r" % (texts,))

    def wait_gone(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text not in self.text():
                return
            time.sleep(0.1)
        print(self.text())
        raise SystemExit("FAIL: %r stayed" % text)


def row(screen, n):
    lines = screen.split("\n")
    return lines[n - 1] if n - 1 < len(lines) else ""


def main():
    ostrel = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="xfer_tmux_") as work:
        data = bytes((i * 37 + 11) % 256 for i in range(1000))
        with open(os.path.join(work, "send.bin"), "wb") as f:
            f.write(data)
        notes = b"first line\r\nsecond line\r\n\x1a after a Ctrl-Z\r\n"
        with open(os.path.join(work, "notes.txt"), "wb") as f:
            f.write(notes)
        socket = "xfer%d" % os.getpid()
        s = Screen(socket)
        down = bytes((i * 91 + 3) % 256 for i in range(700))
        with open(os.path.join(work, "down.src"), "wb") as f:
            f.write(down)
        peer = os.environ.get("XFER_TMUX_PEER", "exec:rx -X -c got.bin; sx -X down.src; sleep 1; stty raw -echo; printf ok; cat > ascii.txt")
        command = "cd %s && COM1='%s' PC_CLOCK=real exec %s" % (work, peer, ostrel)
        s.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-s", "t", command)
        try:
            s.wait_for("Enter (A-F or Esc):")
            s.keys("C", "4")
            s.wait_for("BAUD RATE = 9600")
            s.keys("Escape")
            s.wait_for("press any key to start")
            s.keys("Space")
            s.wait_for("F1-Help")

            # Menu and XMODEM upload to rx.
            s.keys("F3")
            screen = s.wait_for("U P L O A D", "Use [A]scii or [X]modem?", "Your choice:")
            assert row(screen, 6).startswith(" " * 21 + "\u2554"), row(screen, 6)
            s.keys("x")
            s.wait_for("Xmodem upload ...", "Press Ctrl-X to cancel Xmodem send", "Filename.ext?")
            s.keys("SEND.BIN", "Enter")
            s.wait_for("File open:   7 packets.")
            screen = s.wait_for("Success!  File transfer completed.", "Press any key to continue ...",
                                "CRC mode")
            assert "Xmodem upload ...         CRC mode" in row(screen, 8), row(screen, 8)
            s.keys("z")
            s.wait_gone("Success!")
            got = open(os.path.join(work, "got.bin"), "rb").read()
            assert got == data + b"\x1a" * 24, "rx got %d bytes" % len(got)

            # XMODEM download from sx in CRC mode.
            s.keys("F4", "x")
            s.wait_for("Xmodem download...", "Select error-checking mode:")
            s.keys("c")
            s.wait_for("Filename.ext?")
            s.keys("down.bin", "Enter")
            screen = s.wait_for("Success!  File transfer completed.", "Press any key to continue ...")
            assert "Xmodem download...        CRC mode" in row(screen, 8), row(screen, 8)
            s.keys("z")
            s.wait_gone("Success!")
            got = open(os.path.join(work, "DOWN.BIN"), "rb").read()
            assert got == down + b"\x1a" * 68, "received %d bytes" % len(got)

            # Esc closes the menu.
            s.keys("F3")
            s.wait_for("U P L O A D")
            s.keys("q", "Escape")
            s.wait_gone("U P L O A D")

            # Download: the mode question, then the overwrite question answered N.
            s.keys("F4")
            s.wait_for("D O W N L O A D")
            s.keys("x")
            s.wait_for("Xmodem download...", "Press Ctrl-X to end Xmodem receive",
                       "[X]modem checksum or [C]rc 16-bit", "Select error-checking mode:")
            s.keys("Escape", "c")
            s.wait_for("Filename.ext?")
            s.keys("send.bin", "Enter")
            s.wait_for("This file name already exists!", "Overwrite the existing file (Y/N)?")
            s.keys("n")
            s.wait_gone("Xmodem download...")
            assert open(os.path.join(work, "send.bin"), "rb").read() == data

            # A missing file: the message stays until a key.
            s.keys("F3", "x")
            s.wait_for("Filename.ext?")
            s.keys("nosuch.bin", "Enter")
            s.wait_for("Unable to locate file...")
            time.sleep(1.5)
            s.wait_for("Unable to locate file...", timeout=1)
            s.keys("z")
            s.wait_gone("Unable to locate file...")

            # ASCII upload to cat.
            s.keys("F3", "a")
            s.wait_for("ASCII file upload ...", "Press Ctrl-C to cancel the upload!", "Filename.ext?")
            s.keys("notes.txt", "Enter")
            s.wait_for("Finished with ASCII file transfer.", "Press any key to continue ...")
            s.keys("z")
            s.wait_gone("Finished with")
            # cat may also have caught the download's last ACK, which went out as it started.
            def uploaded():
                return open(os.path.join(work, "ascii.txt"), "rb").read().lstrip(b"\x06")
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and uploaded() != notes:
                time.sleep(0.1)
            assert uploaded() == notes, uploaded()

            # Capture ended by two Ctrl-Z typed at the keyboard; the key after the final XON
            # ends it and answers the outcome.
            s.keys("F4", "a")
            s.wait_for("ASCII file download ...", "Using ASCII XON/XOFF file protocol", "Filename.ext?")
            s.keys("cap.txt", "Enter")
            s.wait_for("Text capture now in progress!", "Two Ctrl-C aborts, two Ctrl-Z ends.")
            s.keys("h", "i", "C-z", "C-z", "z")
            s.wait_gone("Text capture now in progress!")
            cap = open(os.path.join(work, "CAP.TXT"), "rb").read()
            assert cap == b"hi\x1a\x1a" + b"\x1a" * 124, cap[:8]

            s.keys("F9")
            s.keys("y")
            time.sleep(1)
        finally:
            s.tmux("kill-server")
    print("ok")


if __name__ == "__main__":
    main()
