#!/usr/bin/env python3
"""How long an abbreviation takes to expand: from the word end typed after
";fox" to the last byte read by the program underneath, for a text of 70
characters, against Enter on the same text in the window, rounds
interleaved in the same run.

Runs typelark --expand resident over sh in a private tmux server (80 x 25);
the program underneath is a small reader in raw mode that notes when its
last byte arrived (CLOCK_MONOTONIC, shared by every process of the
machine). The abbreviation's reader gets ";fox", four erase characters,
the text and the blank; the window's the text.

usage: abbrev_typing.py BUILD_DIR [ROUNDS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TEXT = ("The quick brown fox jumps over the lazy dog, pack my box with "
        "five doz")
assert len(TEXT) == 70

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
    def __init__(self, workdir):
        self.server = "tl-bench-abbrev-%d" % os.getpid()
        self.workdir = workdir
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


def one(pane, reader, name, send, want):
    out = os.path.join(pane.workdir, name)
    pane.line("clear; python3 %s %d %s" % (reader, len(want), out))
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


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 10
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-bench-abbrev-")
    data = os.path.join(work, "one.dat")
    with open(data, "w", newline="") as f:
        f.write(";fox".ljust(30) + TEXT + "\r\n")
    reader = os.path.join(work, "reader.py")
    with open(reader, "w") as f:
        f.write(READER)
    pane = Pane(work)
    try:
        pane.wait_for("tl$")
        pane.line("%s --expand %s" % (prog, data))
        pane.wait_for("Using hotkey")
        time.sleep(0.5)

        def by_typelark():
            pane.send("M-A")
            pane.wait_for("Typelark 1.")
            t0 = time.monotonic()
            pane.send("Enter")
            return t0

        def by_abbrev():
            for c in ";fox":
                pane.send("-H", "%02x" % ord(c))   # one read each, as typed
                time.sleep(0.03)
            time.sleep(0.2)
            t0 = time.monotonic()
            pane.send("-H", "20")
            return t0

        expanded = b";fox" + b"\x7f" * 4 + TEXT.encode() + b" "
        tl, ab = [], []
        for i in range(rounds):
            tl.append(one(pane, reader, "tl%d" % i, by_typelark, TEXT.encode()))
            ab.append(one(pane, reader, "ab%d" % i, by_abbrev, expanded))
        for name, xs in (("window Enter", tl), ("abbreviation", ab)):
            ms = [x * 1000 for x in xs]
            print("%-15s 70 chars: median %6.1f ms  min %6.1f  max %6.1f  (%d rounds)"
                  % (name, statistics.median(ms), min(ms), max(ms), len(ms)))
        pane.line("exit")
        return 0
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
