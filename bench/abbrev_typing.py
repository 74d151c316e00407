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
import sys
import tempfile
import time

from typing_reader import Pane, report

TEXT = ("The quick brown fox jumps over the lazy dog, pack my box with "
        "five doz")
assert len(TEXT) == 70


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
    pane = Pane("tl-bench-abbrev", work)
    try:
        pane.resident("%s --expand %s" % (prog, data))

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
            tl.append(pane.one("tl%d" % i, pane.by_window, TEXT.encode()))
            ab.append(pane.one("ab%d" % i, by_abbrev, expanded))
        report("window Enter", len(TEXT), tl)
        report("abbreviation", len(TEXT), ab)
        pane.line("exit")
        return 0
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
