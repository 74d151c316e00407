#!/usr/bin/env python3
"""Esc to the screen restored: from the Esc that closes the window to the
last byte of the screen given back, with typelark resident on a pty of our
own that plays the terminal. In the same run, rounds of three terminals:
one that offers kitty's keyboard protocol (answers CSI ? u; Esc comes as
CSI 27 u), one that offers modifyOtherKeys (answers CSI ? 4 m; Esc a lone
ESC), and one that offers neither (Esc waits out the escape time).

Each terminal closes the window on Esc alone (d comes after) and, where an
encoding is on, on Esc and d in one write. Each round also checks that no
key is lost or doubled: the d reaches the program underneath exactly once,
and nothing else does.

usage: esc_restore.py BUILD_DIR [ROUNDS]
"""
import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import termios
import tempfile
import time

# The program under typelark: raw, every byte it gets appended to a file.
RECORDER = r'''
import os, sys, tty
tty.setraw(0)
log = open(sys.argv[1], "ab", buffering=0)
os.write(1, b"recorder ready\r\n")
while True:
    b = os.read(0, 1024)
    if not b:
        break
    log.write(b)
'''

DA1 = b"\033[?62;22c"
ANSWERS = {
    "kitty": b"\033[?0u" + DA1,
    "modifyOtherKeys": b"\033[>4;0m" + DA1,
    "neither": DA1,
}
ESC = {"kitty": b"\033[27u", "modifyOtherKeys": b"\033", "neither": b"\033"}
QUERY = b"\033[?u\033[?4m\033[c"


class Terminal:
    """The pty master as a terminal: it answers the cursor report and the
    keyboard queries, and keeps the time of every byte it reads."""

    def __init__(self, prog, data, shell, kind):
        self.kind = kind
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ.update(SHELL=shell, TERM="xterm-256color", LANG="C.UTF-8")
            for k in ("TMUX", "STY", "TYPELARK_SOCKET", "COLORTERM"):
                os.environ.pop(k, None)
            os.execv(prog, [prog, data])
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.seen = b""
        self.last = 0.0

    def pump(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            b = os.read(self.fd, 65536)
        except OSError:
            return False
        self.last = time.monotonic()
        self.seen += b
        if b"\033[6n" in self.seen:
            self.seen = self.seen.replace(b"\033[6n", b"")
            os.write(self.fd, b"\033[1;1R")
        if QUERY in self.seen:
            self.seen = self.seen.replace(QUERY, b"")
            os.write(self.fd, ANSWERS[self.kind])
        return True

    def until(self, text, timeout=10.0):
        end = time.monotonic() + timeout
        while text not in self.seen:
            if time.monotonic() > end:
                raise AssertionError("%s: never saw %r" % (self.kind, text))
            self.pump(0.05)

    def quiet(self, quiet=0.08):
        """Reads until nothing has come for `quiet` seconds; the time of the
        last byte."""
        while self.pump(quiet):
            pass
        return self.last

    def close(self):
        try:
            os.kill(self.pid, 9)
        except OSError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 30
    work = tempfile.mkdtemp(prefix="tl-esc-")
    data = os.path.join(work, "t.dat")
    with open(data, "w") as f:
        for i in range(20):
            f.write(("Entry %d" % i).ljust(30) + "text %d\r\n" % i)
    rec = os.path.join(work, "rec.py")
    with open(rec, "w") as f:
        f.write(RECORDER)
    times = {(k, w): [] for k in ANSWERS for w in (False, True) if not (w and k == "neither")}
    faults = []
    terms = {}
    for kind in ANSWERS:
        log = os.path.join(work, kind + ".got")
        shell = os.path.join(work, kind + ".sh")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\nexec python3 %s %s\n" % (rec, log))
        os.chmod(shell, 0o755)
        t = Terminal(prog, data, shell, kind)
        t.log = log
        t.until(b"recorder ready")
        t.quiet()
        terms[kind] = t
    try:
        for r in range(rounds):
            kinds = list(ANSWERS)
            kinds = kinds[r % 3:] + kinds[:r % 3]   # each goes first in turn
            for kind, together in [(k, w) for k in kinds for w in (False, True)]:
                if together and kind == "neither":
                    continue   # there Esc and d at once is Alt-D
                t = terms[kind]
                before = os.path.getsize(t.log) if os.path.exists(t.log) else 0
                os.write(t.fd, b"\033A")            # Alt+Shift+A: the window opens
                t.until(b"Entry 5")
                t.quiet()
                t.seen = b""
                t0 = time.monotonic()
                os.write(t.fd, ESC[kind] + (b"d" if together else b""))
                t1 = t.quiet()
                times[(kind, together)].append((t1 - t0) * 1000)
                if not together:
                    os.write(t.fd, b"d")
                end = time.monotonic() + 3
                while time.monotonic() < end:
                    t.pump(0.02)
                    with open(t.log, "rb") as f:
                        f.seek(before)
                        got = f.read()
                    if got:
                        break
                time.sleep(0.05)
                with open(t.log, "rb") as f:
                    f.seek(before)
                    got = f.read()
                if got != b"d":
                    faults.append("%s round %d: the program got %r" % (kind, r + 1, got))
    finally:
        for t in terms.values():
            t.close()
    print("Esc to screen restored, %d rounds each, one run (ms):" % rounds)
    for (kind, together), ts in times.items():
        what = kind + (", Esc and d at once" if together else ", Esc alone")
        print("  %-36s median %6.2f   min %6.2f   max %6.2f" % (what, statistics.median(ts), min(ts), max(ts)))
    if faults:
        print("keys lost or doubled:")
        for f in faults:
            print("  " + f)
        return 1
    print("every d reached the program once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
