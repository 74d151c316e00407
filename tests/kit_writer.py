#!/usr/bin/env python3
"""Writes the same coloured, UTF-8 text every time, in pieces of 1 to 60
bytes every 30 ms, so that escape sequences and characters are cut anywhere.

usage: kit_writer.py SEED
"""
import os
import random
import sys
import time


def text():
    rnd = random.Random(7)
    words = ["naïve", "café", "€uro", "日本語", "plain", "ok", "⟨x⟩", "Ωmega", "e\u0301"]
    out = []
    for line in range(14):
        parts = []
        for _ in range(5):
            w = rnd.choice(words)
            look = rnd.choice(["\x1b[31m", "\x1b[1;32m", "\x1b[38;5;208m", "\x1b[38;2;10;200;90m",
                               "\x1b[4m", "\x1b[7m", ""])
            parts.append(look + w + "\x1b[0m")
        if line % 4 == 1:
            parts.append("\x1b]0;title %d\x07" % line)
        if line % 5 == 2:
            parts.append("\x1b[3Dxyz")
        out.append(" ".join(parts))
    return ("\r\n".join(out) + "\r\n").encode()


def main():
    rnd = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    data = text()
    i = 0
    while i < len(data):
        n = rnd.randint(1, 60)
        os.write(1, data[i:i + n])
        i += n
        time.sleep(0.03)
    os.write(1, b"writer-done\r\n")


if __name__ == "__main__":
    main()
