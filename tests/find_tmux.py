#!/usr/bin/env python3
"""Finding and naming as a user meets them: typelark in a tmux pane of 80 x 25.

Test mode, on a data file of 40 entries: type-ahead puts the entry at the
top of the window with the bar on it and "Find: " in the header (colours
read with capture-pane -e); "/" asks for a text on the window's top row and
the entry found in the last full window gets the bar; Alt-F with the bare
name of the second sample file opens the one in the user's data folder (not
the one beside the program) in the window, and Alt-F back. Resident over sh,
whose screen shows what `ls -1` printed: in the search prompt, grab mode copies
a file name from that screen into the field (an accented letter included, as
shown; a name of wide characters too), and the search finds the entry that
holds it in either case; F1 shows the help, Esc, and the next pop-up shows the data
file again. Exits 77 (skipped) without tmux.

usage: find_tmux.py BUILD_DIR
"""
import os
import shutil
import sys
import tempfile

from tmuxpane import cannot_run, run_checks, rec
from popup_tmux import Pane, Window, check, expect_window

TITLE = "Typelark 1.20"
WIDE = "\u6f22\u5b57.txt"   # two wide characters


def forty():
    """Line i: the letter A + i / 2, then "bc" or "pple"; sorted by name."""
    out = []
    for i in range(40):
        name = chr(ord("A") + i // 2) + ("pple" if i % 2 else "bc")
        out.append(rec(name, "text %d" % i))
    return out



def test_mode_find(pane, prog, data, lines, xdg):
    pane.line("clear; XDG_DATA_HOME=%s %s -T %s; echo rc=$?" % (xdg, prog, data))
    pane.wait_text(TITLE)
    w = Window()
    pane.send("b")
    pane.send("p")
    pane.wait_text("Find: BP")
    pane.settle()
    expect_window(pane, w, 3, 1, data, lines)
    rows = pane.rows()
    check(rows[4][5:13] == "Find: BP", "the header does not show the text", pane.screen())

    # "/" asks on the top row; "text 33" is in the last full window (from
    # line 26 on), on its row 8.
    pane.send("/")
    pane.wait_text("Find: BP")
    pane.send("C-y")
    pane.send("-l", "text 33")
    pane.wait_text("Find: text 33")
    pane.send("Enter")
    pane.wait_text("Find: TEXT 33")
    pane.settle()
    expect_window(pane, w, 26, 8, data, lines)

    # Alt-F to the second sample file and back, each from its first line.
    # The bare name is looked for as the command line does: the user's data
    # folder first, before the program's own copy.
    pane.send("M-f")
    pane.wait_text("File: ")
    pane.send("-l", "phones.dat")
    pane.send("Enter")
    pane.wait_text("Alice")
    phones = os.path.join(xdg, "typelark", "phones.dat")
    check(phones[:69] in pane.screen(), "the footer does not name phones.dat", pane.screen())
    # The bar keeps its row, lowered to the last line of the short file.
    with open(phones, "rb") as f:
        bar = min(8, f.read().count(b"\n"))
    pane.send("M-f")
    pane.wait_text("File: ")
    pane.send("-l", data)
    pane.send("Enter")
    pane.wait_gone("Alice")
    pane.settle()
    expect_window(pane, w, 0, bar, data, lines)
    pane.send("Escape")
    pane.wait_text("rc=0")


def grab_into_find(pane, row):
    """Opens the window, empties the Find prompt and copies into it the word
    that starts the given screen row: in grab mode Home twice is the
    top-left corner, then down to the row; Ctrl-Enter (CSI 13;5u) copies."""
    pane.send("M-A")
    pane.wait_text(TITLE)
    pane.send("/")
    pane.wait_text("Find: ")
    pane.send("C-y")
    pane.send("Tab")
    pane.send("Home")
    pane.send("Home")
    for _ in range(row - 1):
        pane.send("Down")
    pane.send("-H", "1b", "5b", "31", "33", "3b", "35", "75")
    pane.send("Tab")


def resident_grab_and_help(pane, prog, data, lines, work):
    pane.line("clear; %s %s" % (prog, data))
    pane.wait_text("Using hotkey")
    # The resident copy's shell is up: its prompt on a row of its own.
    pane.wait_for(lambda: any(r.rstrip() == "$" for r in pane.rows()), "the prompt")
    os.mkdir(os.path.join(work, "listing"))
    for n in ("Mangó-list.txt", "zz-other.txt", WIDE):
        open(os.path.join(work, "listing", n), "w").close()
    pane.line("clear; ls -1 listing")
    pane.wait_text("Mangó-list.txt")
    pane.settle()
    rows = pane.rows()
    row = next(i for i, r in enumerate(rows) if r.startswith("Mangó-list.txt")) + 1
    check(row < 5, "ls printed below the window's top", pane.screen())

    grab_into_find(pane, row)
    pane.wait_text("Find: Mangó-list.txt")
    pane.send("Enter")
    pane.wait_text("Find: MANGÓ-LIST.TXT")
    pane.settle()
    target = next(i for i, l in enumerate(lines) if "Mangó-list.txt" in l)
    expect_window(pane, Window(), target, 1, data, lines)
    pane.send("Escape")
    pane.wait_gone(TITLE)

    # A wide name, grabbed the same way, is copied whole.
    wide_row = next(i for i, r in enumerate(rows) if r.startswith(WIDE)) + 1
    grab_into_find(pane, wide_row)
    pane.wait_text("Find: " + WIDE)
    pane.send("Enter")
    pane.wait_text("Find: " + WIDE.upper())
    pane.settle()
    check(WIDE in pane.rows()[15], "the entry with the wide name is not on row 11", pane.screen())
    pane.send("Escape")
    pane.wait_gone(TITLE)
    # Back to the first place found, for the help below.
    pane.send("M-A")
    pane.wait_text(TITLE)
    pane.send("/")
    pane.wait_text("Find: ")
    pane.send("C-y")
    pane.send("-l", "list.txt")
    pane.send("Enter")
    pane.wait_text("Find: LIST.TXT")
    pane.send("Escape")
    pane.wait_gone(TITLE)

    # F1, Esc: the next pop-up is back on the data file.
    pane.send("M-A")
    pane.wait_text(TITLE)
    pane.send("F1")
    pane.wait_gone("Mangó-list.txt")
    pane.send("Escape")
    pane.wait_gone(TITLE)
    pane.send("M-A")
    pane.wait_text(TITLE)
    pane.settle()
    check(TITLE in pane.screen(), "the pop-up after the help closed by itself", pane.screen())
    expect_window(pane, Window(), target, 1, data, lines)
    pane.send("Escape")
    pane.wait_gone(TITLE)
    pane.line("exit")


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    # File names beyond ASCII are shown as they are only under UTF-8.
    os.environ["LC_ALL"] = "C.UTF-8"
    build = os.path.abspath(sys.argv[1])
    prog = os.path.join(build, "typelark")
    work = tempfile.mkdtemp(prefix="tl-find-")
    lines = forty()
    lines[20] = rec("Kbc", "notes in Mangó-list.txt")
    lines[36] = rec("Sbc", "see " + WIDE)   # in the last full window, row 11
    data = os.path.join(work, "data.dat")
    with open(data, "w", newline="", encoding="utf-8") as f:
        f.write("".join(l + "\r\n" for l in lines))
    xdg = os.path.join(work, "xdg")
    os.makedirs(os.path.join(xdg, "typelark"))
    shutil.copy(os.path.join(build, "phones.dat"), os.path.join(xdg, "typelark", "phones.dat"))
    pane = Pane(work)

    def checks():
        pane.wait_text("$")
        test_mode_find(pane, prog, data, lines, xdg)
        resident_grab_and_help(pane, prog, data, lines, work)

    return run_checks(pane, work, checks)


if __name__ == "__main__":
    sys.exit(main())
