#!/usr/bin/env python3
"""Writes the same coloured, UTF-8 text every time, in pieces of 1 to 60
bytes every 30 ms, so that escape sequences and characters are cut anywhere.
With a count file, the text goes in four parts, and part q + 1 only once the
file holds q or more (the pop-ups its reader has made meanwhile), up to 20 s:
on a slow machine the writing still outlasts the pop-ups it is read under.

usage: kit_writer.py SEED [COUNT_FILE]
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


def wait_count(path, want):
    end = time.time() + 20
    while time.time() < end:
        try:
            with open(path) as f:
                if int(f.read() or 0) >= want:
                    return
        except (OSError, ValueError):
            pass
        time.sleep(0.03)


def main():
    rnd = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
    count = sys.argv[2] if len(sys.argv) > 2 else None
    data = text()
    i = 0
    part = 1
    while i < len(data):
        if count and i >= part * len(data) // 4:
            wait_count(count, part)
            part += 1
        n = rnd.randint(1, 60)
        os.write(1, data[i:i + n])
        i += n
        time.sleep(0.03)
    os.write(1, b"writer-done\r\n")


if __name__ == "__main__":
    main()
