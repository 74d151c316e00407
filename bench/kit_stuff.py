#!/usr/bin/env python3
"""Typing a stuffed entry: the time from the key that chooses it to the
last byte read by the program underneath, against tmux send-keys of the
same text into the same program, in the same run.

    bench/kit_stuff.py build/tests/kit_stub [--rounds 20]

The program underneath reads raw input and notes the monotonic time at
which the whole text has arrived (CLOCK_MONOTONIC is the same clock in
every process)."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

TEXT = "The quick brown fox jumps over the lazy dog; 0123456789 ~!@#$%^&*()_+ end"
READER = r'''
import os, sys, time, termios, tty
fd = sys.stdin.fileno()
old = termios.tcgetattr(fd)
tty.setraw(fd)
n = int(sys.argv[1]); got = b""
open(sys.argv[2] + ".ready", "w").close()
while len(got) < n:
    got += os.read(fd, n - len(got))
t = time.monotonic()
termios.tcsetattr(fd, termios.TCSADRAIN, old)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write("%.6f %r\n" % (t, got))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
'''


def tmux(sock, *args):
    return subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", *args],
                          capture_output=True, text=True).stdout


def wait_path(p, timeout=5.0):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(p):
            return True
        time.sleep(0.002)
    return False


def one(sock, tmp, i, via_kit):
    out = os.path.join(tmp, "r%d-%d" % (i, via_kit))
    reader = os.path.join(tmp, "reader.py")
    n = len(TEXT) + 1
    tmux(sock, "send-keys", "-t", "0", "-l", "python3 %s %d %s" % (reader, n, out))
    tmux(sock, "send-keys", "-t", "0", "Enter")
    if not wait_path(out + ".ready"):
        return None
    time.sleep(0.05)
    if via_kit:
        tmux(sock, "send-keys", "-t", "0", "M-A")
        time.sleep(0.15)
        t0 = time.monotonic()
        tmux(sock, "send-keys", "-t", "0", "t")
    else:
        t0 = time.monotonic()
        tmux(sock, "send-keys", "-t", "0", "-l", TEXT)
        tmux(sock, "send-keys", "-t", "0", "Enter")
    if not wait_path(out, 10):
        return None
    with open(out) as f:
        t1, got = f.read().split(" ", 1)
    time.sleep(0.05)
    return (float(t1) - t0) * 1000.0, got.strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("stub")
    ap.add_argument("--rounds", type=int, default=20)
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="tlstuff")
    with open(os.path.join(tmp, "reader.py"), "w") as f:
        f.write(READER)
    sock = "tlstuff%d" % os.getpid()
    env = dict(os.environ, XDG_RUNTIME_DIR=tmp)
    env.pop("TMUX", None)
    env.pop("TYPELARK_SOCKET", None)
    subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                    "env SHELL=/bin/sh PS1='$ ' %s" % os.path.abspath(a.stub)], env=env)
    time.sleep(0.5)
    try:
        res = {True: [], False: []}
        for i in range(a.rounds):
            for via in (True, False):
                r = one(sock, tmp, i, via)
                if r is None:
                    print("round %d (%s): no result" % (i, "kit" if via else "send-keys"))
                    continue
                ms, got = r
                want = repr((TEXT + "\r").encode())
                if got != want:
                    print("round %d: wrong text %s" % (i, got))
                res[via].append(ms)
        for via, name in ((True, "kit (pop-up key to last byte read)"), (False, "tmux send-keys -l TEXT; Enter")):
            v = sorted(res[via])
            if v:
                print("%-40s median %.1f ms  min %.1f  max %.1f  (%d runs)" %
                      (name, statistics.median(v), v[0], v[-1], len(v)))
    finally:
        tmux(sock, "kill-server")


if __name__ == "__main__":
    main()
