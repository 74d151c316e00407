#!/usr/bin/env python3
"""How long typing an entry takes: from Enter in the pop-up to the last byte
read by the program underneath, for an entry of 73 characters, against
`tmux send-keys` of the same text in the same run.

Runs typelark resident over sh in a private tmux server (80 x 25); the
program underneath is a small reader in raw mode that notes when its last
byte arrived (CLOCK_MONOTONIC, shared by every process of the machine).

usage: output_typing.py BUILD_DIR [ROUNDS]
"""
import os
import shutil
import sys
import tempfile
import time

from typing_reader import Pane, report

TEXT = ("The quick brown fox jumps over the lazy dog; pack my box with "
        "five dozen!")
assert len(TEXT) == 73


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    rounds = int(sys.argv[2]) if len(sys.argv) == 3 else 10
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-bench-typing-")
    data = os.path.join(work, "one.dat")
    with open(data, "w", newline="") as f:
        f.write("Fox".ljust(30) + TEXT + "\r\n")
    pane = Pane("tl-bench-typing", work)
    try:
        pane.resident("%s %s" % (prog, data))

        def by_send_keys():
            t0 = time.monotonic()
            pane.send("-l", TEXT)
            return t0

        tl, sk = [], []
        for i in range(rounds):
            tl.append(pane.one("tl%d" % i, pane.by_window, TEXT.encode()))
            sk.append(pane.one("sk%d" % i, by_send_keys, TEXT.encode()))
        report("typelark Enter", len(TEXT), tl)
        report("tmux send-keys", len(TEXT), sk)
        pane.line("exit")
        return 0
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
