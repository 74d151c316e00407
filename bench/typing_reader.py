"""What the typing benchmarks share: typelark resident over sh in a private
tmux server (80 x 25), and under it a small reader in raw mode that notes
when its last byte arrived (CLOCK_MONOTONIC, shared by every process of the
machine)."""
import os
import statistics
import subprocess
import time

READER = r'''
import os, sys, termios, time, tty
n, out = int(sys.argv[1]), sys.argv[2]
fd = sys.stdin.fileno()
old = termios.tcgetattr(fd)
tty.setraw(fd)
open(out + ".ready", "w").close()
got = b""
try:
    while len(got) < n:
        got += os.read(fd, n - len(got))
    last = time.monotonic()
finally:
    termios.tcsetattr(fd, termios.TCSADRAIN, old)
with open(out + ".tmp", "w") as f:
    f.write("%.9f %r\n" % (last, got))
os.rename(out + ".tmp", out)
'''


class Pane:
    def __init__(self, name, workdir):
        self.server = "%s-%d" % (name, os.getpid())
        self.workdir = workdir
        self.reader = os.path.join(workdir, "reader.py")
        with open(self.reader, "w") as f:
            f.write(READER)
        self.tmux("new-session", "-d", "-x", "80", "-y", "25", "-c", workdir,
                  "env PS1='tl$ ' SHELL=/bin/sh sh")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args],
                              check=True, capture_output=True, text=True).stdout

    def send(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def line(self, text):
        self.send("-l", text)
        self.send("Enter")

    def wait_for(self, text, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.tmux("capture-pane", "-p", "-t", "0"):
                return
            time.sleep(0.01)
        raise RuntimeError("never saw %r" % text)

    def resident(self, command):
        """Starts typelark (`command`) at the prompt and waits until it is
        resident."""
        self.wait_for("tl$")
        self.line(command)
        self.wait_for("Using hotkey")
        time.sleep(0.5)

    def by_window(self):
        """The entry typed by Enter in the window; when Enter went."""
        self.send("M-A")
        self.wait_for("Typelark 1.")
        t0 = time.monotonic()
        self.send("Enter")
        return t0

    def one(self, name, send, want):
        """Seconds from send() (which gives when it sent) to the reader's
        last byte, the reader having got exactly `want`."""
        out = os.path.join(self.workdir, name)
        self.line("clear; python3 %s %d %s" % (self.reader, len(want), out))
        wait_file(out + ".ready")
        time.sleep(0.1)
        t0 = send()
        wait_file(out)
        with open(out) as f:
            last, got = f.read().split(" ", 1)
        if eval(got) != want:
            raise RuntimeError("%s: the reader got %s" % (name, got))
        os.remove(out)
        os.remove(out + ".ready")
        return float(last) - t0

    def close(self):
        sock = self.tmux("display-message", "-p", "#{socket_path}").strip()
        subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", "kill-server"],
                       capture_output=True)
        try:
            os.remove(sock)
        except OSError:
            pass


def wait_file(path, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path):
            return
        time.sleep(0.002)
    raise RuntimeError("never got " + path)


def report(name, chars, seconds):
    ms = [x * 1000 for x in seconds]
    print("%-15s %d chars: median %6.1f ms  min %6.1f  max %6.1f  (%d rounds)"
          % (name, chars, statistics.median(ms), min(ms), max(ms), len(ms)))
