#!/usr/bin/env python3
"""typelark -T on a real terminal, in a private tmux server of 80 x 25.

Usage: popup_tmux.py BUILD_DIR

Draws a data file of 40 entries, moves, pages and reshapes the window with
the keys a user presses, reads what the pane shows (colours included), and
checks that Esc leaves the terminal as it was found. Exits 77 (skipped)
without tmux.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata

from tmuxpane import TmuxPane, check

SKIP = 77
PROMPT = "$ "
# PC colour -> ANSI colour index (ANSI swaps blue and red, cyan and brown).
PC_TO_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]


def ansi(pc):
    return PC_TO_ANSI[pc & 7] + (8 if pc & 8 else 0)


class Pane(TmuxPane):
    def __init__(self, workdir):
        # SHELL: the resident copy starts sh too, not the user's shell with
        # start-up files that may take seconds on a busy machine.
        super().__init__("tl-popup", workdir, "env PS1='%s' SHELL=/bin/sh sh" % PROMPT)

    def rows(self):
        return (self.screen().split("\n") + [""] * 25)[:25]

    def flag(self, name):
        return self.tmux("display-message", "-p", "-t", "0", "#{%s}" % name).strip()

    def colours(self):
        """Per row, per column: (fg, bg) as ANSI indexes, None for default.
        A blank may have been drawn by erasing, which leaves the default
        foreground in the pane: its foreground is given as None."""
        out = []
        text = self.tmux("capture-pane", "-p", "-e", "-t", "0")
        fg = bg = None   # attributes carry on from one row to the next
        for raw in (text.split("\n") + [""] * 25)[:25]:
            cells, i = [], 0
            while i < len(raw):
                m = re.match(r"\x1b\[([0-9;:]*)m", raw[i:])
                if m:
                    fg, bg = sgr(m.group(1), fg, bg)
                    i += m.end()
                    continue
                cells.append((None if raw[i] == " " else fg, bg))
                # A wide character covers two columns.
                if unicodedata.east_asian_width(raw[i]) in ("W", "F"):
                    cells.append(cells[-1])
                i += 1
            out.append(cells + [(None, bg)] * (80 - len(cells)))
        return out

    def wait_for(self, cond, what, timeout=10.0):
        end = time.time() + timeout
        while time.time() < end:
            if cond():
                return
            time.sleep(0.05)
        raise AssertionError("never saw %s; screen:\n%s" % (what, self.screen()))

    def wait_text(self, text, timeout=10.0):
        self.wait_for(lambda: text in self.screen(), repr(text), timeout)



def sgr(params, fg, bg):
    ps = [int(p) if p else 0 for p in re.split("[;:]", params)] if params else [0]
    i = 0
    while i < len(ps):
        p = ps[i]
        if p == 0:
            fg = bg = None
        elif 30 <= p <= 37:
            fg = p - 30
        elif 90 <= p <= 97:
            fg = p - 90 + 8
        elif 40 <= p <= 47:
            bg = p - 40
        elif 100 <= p <= 107:
            bg = p - 100 + 8
        elif p == 39:
            fg = None
        elif p == 49:
            bg = None
        elif p in (38, 48) and i + 2 < len(ps) and ps[i + 1] == 5:
            if p == 38:
                fg = ps[i + 2]
            else:
                bg = ps[i + 2]
            i += 2
        elif p in (38, 48) and i + 4 < len(ps) and ps[i + 1] == 2:
            if p == 38:
                fg = tuple(ps[i + 2:i + 5])
            else:
                bg = tuple(ps[i + 2:i + 5])
            i += 4
        i += 1
    return fg, bg


class Window:
    """Where the window stands and in which colours, as the pop-up keeps it."""

    def __init__(self, l=5, t=5, r=75, b=20, textc=4, backc=15, selectc=3):
        self.l, self.t, self.r, self.b = l, t, r, b
        self.textc, self.backc, self.selectc = textc, backc, selectc


def expect_window(pane, w, first, bar_row, path, lines):
    """The frame, title, list from line `first`, footer and bar are where the
    geometry says, in the window's colours."""
    rows = pane.rows()
    screen = "\n".join(rows)
    width = w.r - w.l - 1
    if w.r - w.l > 13:
        check(rows[w.t - 1][w.r - 14:w.r - 1] == "Typelark 1.20", "title not at the top right", screen)
    for i in range(w.b - w.t - 1):
        want = lines[first + i][:width] if first + i < len(lines) else ""
        got = rows[w.t + i][w.l:w.r - 1].rstrip()
        check(got == want.rstrip(), "list row %d shows %r, not %r" % (i + 1, got, want), screen)
    check(rows[w.b - 1][w.l:w.l + width].rstrip() == path[:width], "footer does not show the file name", screen)
    col = pane.colours()
    frame = (ansi(w.textc), ansi(w.backc & 7))
    listc = (ansi(w.backc), ansi(w.textc & 7))
    bar = (ansi(w.textc), ansi(w.selectc & 7))

    def same(got, want):
        return got[1] == want[1] and got[0] in (None, want[0])

    for x in range(w.l, w.r + 1):
        for y in (w.t, w.b):
            check(same(col[y - 1][x - 1], frame), "frame colours at row %d column %d: %r" % (y, x, col[y - 1][x - 1]), screen)
    if w.r - w.l > 13:
        check(col[w.t - 1][w.r - 14] == frame, "title colours", screen)
    for r in range(1, w.b - w.t):
        for x in range(w.l + 1, w.r):
            want = bar if (r == bar_row and w.selectc >= 0) else listc
            got = col[w.t + r - 1][x - 1]
            check(same(got, want), "list row %d column %d has colours %r, not %r" % (r, x, got, want), screen)
        check(same(col[w.t + r - 1][w.l - 1], frame), "left frame cell of list row %d" % r, screen)
        check(same(col[w.t + r - 1][w.r - 1], frame), "right frame cell of list row %d" % r, screen)
        # The text of each row is checked in its colours too.
        x = w.l + 1
        want = bar if (r == bar_row and w.selectc >= 0) else listc
        if rows[w.t + r - 1][x - 1] != " ":
            check(col[w.t + r - 1][x - 1] == want, "text colours of list row %d" % r, screen)


def window_whole(text, cols, rows, first, foot):
    """The window once, whole, on a screen of cols x rows: one title row
    ending inside it, the first entry below, the footer further down."""
    lines = text.split("\n")[:rows]
    tops = [i for i, l in enumerate(lines) if "Typelark 1.20" in l]
    if len(tops) != 1 or sum(l.count(first) for l in lines) != 1:
        return False
    top = tops[0]
    foots = [i for i, l in enumerate(lines) if foot in l and i > top + 1]
    return (lines[top].rstrip().endswith("Typelark 1.20") and len(lines[top].rstrip()) <= cols - 1
            and top + 1 < len(lines) and first in lines[top + 1] and len(foots) == 1)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-popup-tmux-")
    lines = ["Entry %02d" % i + " " * 22 + "text %02d" % i for i in range(40)]
    lines[5] = "Entry 05" + " " * 22 + "one^Mtwo^M"
    path = os.path.join(work, "forty.dat")
    with open(path, "w", newline="") as f:
        f.write("".join(l + "\r\n" for l in lines))

    # Without a controlling terminal test mode refuses, on standard error.
    r = subprocess.run([prog, path, "-T"], stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, start_new_session=True, timeout=20)
    check(r.returncode == 255, "without a terminal the status is %d, not 255" % r.returncode)
    check(r.stderr.strip() != "", "without a terminal nothing is said on standard error")
    check("Normal Termination" not in r.stdout, "without a terminal test mode still ran")

    if shutil.which("tmux") is None:
        shutil.rmtree(work, ignore_errors=True)
        print("tmux not installed: skipped")
        return SKIP

    pane = Pane(work)
    try:
        pane.wait_text(PROMPT.rstrip())
        pane.line("stty -a > before.txt; clear")
        time.sleep(0.2)
        # Standard output goes to a file: the window uses the terminal itself.
        pane.line("env -u COLORTERM %s %s -T > out.txt; echo rc=$?" % (prog, path))
        pane.wait_text("Typelark 1.20")
        check(pane.flag("alternate_on") == "1", "the pop-up is not on the alternate screen")
        w = Window()
        expect_window(pane, w, 0, 1, path, lines)

        def after(keys, first, bar, what):
            pane.send(*keys)
            end = time.time() + 5
            while True:
                try:
                    expect_window(pane, w, first, bar, path, lines)
                    return
                except AssertionError as e:
                    if time.time() > end:
                        raise AssertionError("%s: %s" % (what, e))
                    time.sleep(0.05)

        after(["Down", "Down", "Down"], 0, 4, "Down moves the bar")
        after(["Up"] * 5, 0, 1, "Up stops on the first row")
        after(["NPage"], 14, 1, "PgDn shows the next window")
        after(["C-NPage"], 26, 14, "Ctrl-PgDn shows the end")
        after(["Up"] * 14, 25, 1, "Up on row 1 scrolls back")
        after(["C-PPage"], 0, 1, "Ctrl-PgUp shows the top")
        after(["End"], 0, 14, "End")
        after(["Home"], 0, 1, "Home")
        w.r = 76
        after(["F7"], 0, 1, "F7 moves the right edge")
        w.l, w.t, w.r, w.b, w.selectc = 1, 1, 80, 25, -1
        after(["F9"], 0, 1, "F9 fills the screen without a bar")
        w.selectc = 0
        after(["F4"], 0, 1, "F4 brings a black bar")
        after(["Down", "Right", "Insert", "BTab"], 0, 2, "other keys only redraw the bar")

        pane.send("Escape")
        pane.wait_text("rc=0")
        check(pane.flag("alternate_on") == "0", "the terminal stayed on the alternate screen")
        check(pane.flag("cursor_flag") == "1", "the cursor stayed hidden")
        rows = pane.rows()
        check(rows[0].startswith(PROMPT + "env -u COLORTERM"), "the shell's screen did not come back", pane.screen())
        rc = rows.index("rc=0")
        check(rows[rc + 1] == PROMPT.rstrip() and not any(rows[rc + 2:]), "stray output after the run",
              pane.screen())
        with open(os.path.join(work, "out.txt")) as f:
            out = f.read()
        check(out.endswith("\nNormal Termination of test mode\n"),
              "standard output does not end with the termination line: %r" % out[-80:])

        # Alt-R in test mode only ends the pop-up; here standard output is
        # the terminal, and the termination line comes after the screen is back.
        pane.line("clear; env -u COLORTERM %s %s -T; echo rc=$?" % (prog, path))
        pane.wait_text("Typelark 1.20")
        pane.send("M-r")
        pane.wait_text("rc=0")
        rows = pane.rows()
        rc = rows.index("rc=0")
        check(rows[rc - 1] == "Normal Termination of test mode" and rows[rc - 2] == "",
              "the termination line is not the last thing written", pane.screen())
        check(pane.flag("alternate_on") == "0", "Alt-R left the alternate screen on")

        # Enter ends test mode with the entry's text on standard output,
        # each carriage return as a line feed.
        pane.line("clear; env -u COLORTERM %s %s -T > typed.txt; echo rc=$?" % (prog, path))
        # The last run's banner is still on the screen until clear has run;
        # the new window is the one on the alternate screen.
        pane.wait_for(lambda: pane.flag("alternate_on") == "1" and "Typelark 1.20" in pane.screen(),
                      "the window on the alternate screen")
        pane.send("Down", "Down", "Down", "Down", "Down", "Enter")
        pane.wait_text("rc=0")
        with open(os.path.join(work, "typed.txt")) as f:
            out = f.read()
        check(out.endswith("\nNormal Termination of test mode\none\ntwo\n"),
              "the typed text is not on standard output: %r" % out[-80:])

        # A resize with the window open: the window is drawn again whole for
        # the new size, shrinking and growing, and keys still act on it. One
        # during the file prompt is taken when the prompt ends.
        pane.line("clear; env -u COLORTERM %s %s -T > resized.txt; echo rc=$?" % (prog, path))
        pane.wait_text("Typelark 1.20")
        for cols, rows, prompt in ((100, 30, False), (60, 20, True)):
            if prompt:
                pane.send("M-f")
                pane.wait_text("File:")
            pane.tmux("resize-window", "-t", "0", "-x", str(cols), "-y", str(rows))
            if prompt:
                time.sleep(0.3)
                pane.send("Escape")
            end = time.time() + 5
            while not window_whole(pane.screen(), cols, rows, "Entry 00", path[:20]) and time.time() < end:
                time.sleep(0.05)
            check(window_whole(pane.screen(), cols, rows, "Entry 00", path[:20]),
                  "resized to %dx%d with the window open%s, the window is not drawn whole for it"
                  % (cols, rows, " (in the file prompt)" if prompt else ""),
                  pane.screen())
        pane.send("Down", "Down", "Down", "Down", "Down", "Enter")
        pane.wait_text("rc=0")
        with open(os.path.join(work, "resized.txt")) as f:
            out = f.read()
        check(out.endswith("\nNormal Termination of test mode\none\ntwo\n"),
              "after the resizes Enter did not type the entry: %r" % out[-80:])
        check(pane.flag("alternate_on") == "0", "after the resizes the alternate screen stayed on")
        pane.tmux("resize-window", "-t", "0", "-x", "80", "-y", "25")
        # stty -a shows the size too: compare once the terminal has its old one.
        tty = pane.tmux("display-message", "-p", "-t", "0", "#{pane_tty}").strip()
        end = time.time() + 10
        while time.time() < end and subprocess.run(["stty", "size", "-F", tty], capture_output=True,
                                                   text=True).stdout.strip() != "25 80":
            time.sleep(0.05)

        pane.line("stty -a > after.txt; cmp -s before.txt after.txt && echo stty-same || echo stty-changed")
        pane.wait_text("stty-")
        check("stty-same" in pane.screen(), "the terminal's settings changed", pane.screen())
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
