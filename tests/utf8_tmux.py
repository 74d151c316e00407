#!/usr/bin/env python3
"""UTF-8 as a user meets it, in a tmux pane of 80 x 25.

Test mode: a data file aligned in a UTF-8 editor shows its accented, wide
and combining entries with their texts in the same column as the plain
ones; Enter writes the exact UTF-8 of the text, and a byte of a DOS file
the UTF-8 of the glyph the window shows for it.

Resident over a screen full of accented text, CJK and emoji: the window
opens with every character around it unchanged, and Esc gives the pane back
exactly (capture-pane -e equal). Exits 77 (skipped) when tmux is missing.

usage: utf8_tmux.py BUILD_DIR
"""
import os
import shutil
import sys
import tempfile
import time
import unicodedata

from tmuxpane import TmuxPane, cannot_run, check, run_checks

PROMPT = "u8$ "
TITLE = "Typelark"


def columns(s):
    """Display columns as a UTF-8 terminal counts them (East Asian wide and
    fullwidth two, combining marks none)."""
    w = 0
    for ch in s:
        if unicodedata.combining(ch) or ch in "\u200d\ufe0f":
            continue
        w += 2 if unicodedata.east_asian_width(ch) in "WF" else 1
    return w


def col_of(row, sub):
    """The display column (0-based) where sub begins in row."""
    i = row.index(sub)
    return columns(row[:i])


def cut(row, c0, c1):
    """The characters of row that begin in display columns [c0, c1)."""
    out, c = "", 0
    for ch in row:
        w = 0 if (unicodedata.combining(ch) or ch in "\u200d\ufe0f") else columns(ch)
        if c0 <= c < c1 or (w == 0 and out and c - 1 < c1 and c > c0):
            out += ch
        c += w
    return out


def rec(name, text):
    return name.encode() + b" " * (30 - columns(name)) + text


ENTRIES = [
    rec("Café", "café au lait^M".encode()),
    rec("Cafe\u0301 combining", b"decomposed"),
    rec("Müller", "Jürgen Müller".encode()),
    rec("Plain", b"plain text"),
    rec("日本", "日本語のテキスト".encode()),
    b"DOS caf\x82" + b" " * 22 + b"caf\x82 \xb3\xc4\xc4",
    rec("Emoji", "\U0001F600 smile".encode()),
]


class Pane(TmuxPane):
    def __init__(self, workdir):
        self.workdir = workdir
        super().__init__("tl-utf8", workdir, "env LANG=C.UTF-8 PS1='%s' SHELL=/bin/sh sh" % PROMPT)
        self.tmux("set-option", "-g", "status", "off")

    def tmux(self, *args, check=True):
        # -u: the pane is UTF-8 whatever the locale the tests run in.
        import subprocess
        return subprocess.run(["tmux", "-u", "-L", self.server, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True).stdout

    def screen_e(self):
        return self.tmux("capture-pane", "-p", "-e", "-t", "0")

    def cursor(self):
        return self.tmux("display-message", "-p", "-t", "0", "#{cursor_x},#{cursor_y}").strip()

    def settle(self):
        """The coloured screen once it stopped changing."""
        last = None
        for _ in range(100):
            s = self.screen_e()
            if s == last:
                return s
            last = s
            time.sleep(0.1)
        return last


def test_mode_aligned(pane, prog, data):
    pane.line("clear; %s -T %s > tm.out; echo rc=$?" % (prog, data))
    pane.wait_for(TITLE)
    pane.settle()   # the title may show before the rest of the window
    s = pane.screen()
    rows = s.split("\n")
    # The list starts in column 6 (the window's left edge is column 5).
    texts = ["café au lait", "decomposed", "Jürgen Müller", "plain text", "日本語のテキスト",
             "café │──", "\U0001F600 smile"]
    names = ["Café", "Cafe\u0301 combining", "Müller", "Plain", "日本", "DOS café", "Emoji"]
    for name, text in zip(names, texts):
        row = [r for r in rows if name in r]
        check(len(row) == 1, "no single row shows %r" % name, s)
        check(col_of(row[0], name) == 5, "%r does not start in column 6" % name, s)
        check(col_of(row[0], text) == 35, "the text of %r does not start in column 36" % name, s)
        check(columns(row[0].rstrip()) <= 74, "the row of %r runs past the list" % name, s)
    # Enter on the first entry, Café: its text exactly, in UTF-8.
    pane.send("Enter")
    pane.wait_for("rc=0")
    out = open(os.path.join(pane.workdir, "tm.out"), "rb").read()
    want = "café au lait\n".encode()
    check(out.endswith(b"Normal Termination of test mode\n" + want), "test mode printed %r" % out)

    # The DOS entry: the UTF-8 of the glyphs the window showed.
    pane.line("clear; %s -T %s > tm.out; echo rc=$?" % (prog, data))
    pane.wait_for(TITLE)
    for _ in range(5):
        pane.send("Down")
    pane.send("Enter")
    pane.wait_for("rc=0")
    out = open(os.path.join(pane.workdir, "tm.out"), "rb").read()
    want = "café │──".encode()
    check(out.endswith(b"Normal Termination of test mode\n" + want), "the DOS entry printed %r" % out)


SCREEN = [
    "Ça va très bien, merci — naïve façade, coöperate, Ærøskøbing, Łódź, Ελλάδα",
    "日本語のテキスト、中文字符，한국어 텍스트 가나다라마바사아자차카타파하 끝",
    "emoji \U0001F600\U0001F680\U0001F44D\U0001F389 and combining e\u0301 a\u0308 o\u0302 n\u0303 done",
    "\x1b[31mrot\x1b[0m \x1b[1;32mgrün\x1b[0m \x1b[44mblå\x1b[0m \x1b[38;2;200;100;0m橙色\x1b[0m ├──┤ ░▒▓█",
]


def resident_over_unicode(pane, prog, data):
    pane.line("clear; %s %s" % (prog, data))
    pane.wait_for("Using hotkey")
    time.sleep(0.5)
    with open(os.path.join(pane.workdir, "screen.txt"), "w", encoding="utf-8") as f:
        for i in range(22):
            f.write(SCREEN[i % len(SCREEN)] + "\n")
    pane.line("clear; cat screen.txt")
    pane.wait_for("done")
    time.sleep(0.3)
    before = pane.settle()
    plain_before = pane.screen().split("\n")
    cur = pane.cursor()
    pane.send("M-A")
    s = pane.wait_for(TITLE)
    during = s.split("\n")
    # The window is rows 5-20, columns 5-75: every character around it is
    # as it was. Where the window's edge falls on a wide character, that
    # character is gone (half of it is under the window).
    for r, (a, b) in enumerate(zip(plain_before, during)):
        if r < 4 or r > 19:
            check(a == b, "row %d changed outside the window: %r" % (r + 1, b), s)
        else:
            left_a, left_b = cut(a, 0, 3), cut(b, 0, 3)
            right_a, right_b = cut(a, 76, 80), cut(b, 76, 80)
            check(left_a == left_b, "row %d changed left of the window: %r" % (r + 1, left_b), s)
            check(right_a == right_b, "row %d changed right of the window: %r" % (r + 1, right_b), s)
    pane.send("Escape")
    pane.wait_gone(TITLE)
    after = pane.settle()
    check(after == before, "Esc did not give the pane back exactly:\n%s\nwas:\n%s" % (after, before))
    check(pane.cursor() == cur, "the cursor is at %s, was %s" % (pane.cursor(), cur))


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-utf8-")
    data = os.path.join(work, "u8.dat")
    with open(data, "wb") as f:
        f.write(b"".join(e + b"\r\n" for e in ENTRIES))
    pane = Pane(work)

    def checks():
        pane.wait_for(PROMPT.strip())
        test_mode_aligned(pane, prog, data)
        resident_over_unicode(pane, prog, data)
        pane.line("exit")

    return run_checks(pane, work, checks)


if __name__ == "__main__":
    sys.exit(main())
