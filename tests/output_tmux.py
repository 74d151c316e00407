#!/usr/bin/env python3
"""Choosing an entry, as a user meets it: typelark in a tmux pane of 80 x 25.

Test mode: the chosen text on standard output, its controls shown as ^X;
--print's output with them as they are; with -X1 on the clipboard
(tmux's paste buffer) only, the window staying open; a link to a missing
file changes nothing on the screen; a link opens its file in the window it
names, and an entry chosen there is the one typed.

Resident over sh, with a program underneath that reads raw input (stty raw
-echo; head -c N > file): the hotkey, the cursor keys, Enter, and the file
must hold exactly the translated bytes; the next pop-up has the bar on the
entry after the one used; Ctrl-Z leaves the window open and the text in
tmux's paste buffer; a text ending in two carets leaves the window on the
screen; a 400-character entry arrives whole; a link to a missing file
changes nothing; a followed link is still
followed in the next pop-up. Exits 77 (skipped) when tmux is missing.

usage: output_tmux.py BUILD_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

from tmuxpane import TmuxPane, cannot_run, check, rec, resident, run_checks

PROMPT = "tl$ "
TITLE = "Typelark"


ENTRIES = [
    rec("Address", "1 Main Street^MSpringfield^M"),
    rec("Greeting", "Dear Madam,^M^M"),
    rec("Hat", "hat^^"),
    rec("Keys", "a^Ib^[c"),
    rec("Missing", "{missing.dat,1,1,80,25,1,2,3}"),
    rec("Phones", "{phones.dat,10,3,70,22,1,14,3}"),
    rec("Long", "".join(chr(ord("a") + i % 26) for i in range(400))),
    rec("Title", "^[]2;pwned^G^[[2J^[[31mred^Mnext"),
]
TITLE_ROW = 7
TITLE_TYPED = b"\x1b]2;pwned\x07\x1b[2J\x1b[31mred\rnext"
PHONES = [rec("Alice", "555-1234"), rec("Bob", "555-9876")]


class Pane(TmuxPane):
    def __init__(self, workdir):
        self.workdir = workdir
        super().__init__("tl-output", workdir, "env PS1='%s' SHELL=/bin/sh sh" % PROMPT)

    def wait_file(self, name, size, timeout=10.0):
        path = os.path.join(self.workdir, name)
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(path) and os.path.getsize(path) >= size:
                time.sleep(0.1)   # anything beyond it would show now
                with open(path, "rb") as f:
                    return f.read()
            time.sleep(0.02)
        got = open(path, "rb").read() if os.path.exists(path) else None
        raise AssertionError("%s never reached %d bytes: %r" % (name, size, got))

    # No window may be on the screen when one is asked for (a kept window
    # goes with "clear"): the title then found is the new window's own.
    # The title may show before the rest of the window: the screen returned
    # is the whole window.
    def hotkey(self):
        self.wait_gone(TITLE)
        self.send("M-A")
        self.wait_for(TITLE)
        return self.settle()

    def test_mode(self, command):
        self.wait_gone(TITLE)
        self.line(command)
        self.wait_for(TITLE)
        return self.settle()



def choose(pane, downs):
    """Bar to the first row, then down `downs` rows."""
    pane.send("Home")
    for _ in range(downs):
        pane.send("Down")


def test_mode_links(pane, prog, data):
    """A missing link changes nothing; a link opens its file in its window."""
    pane.test_mode("clear; %s -T %s > tm.out; echo rc=$?" % (prog, data))
    choose(pane, 4)
    before = pane.settle()
    pane.send("Enter")
    time.sleep(0.8)
    after = pane.screen()
    check(before == after, "a missing link changed the window:\n%s\nto:\n%s" % (before, after))
    pane.send("Down")
    pane.send("Enter")
    s = pane.wait_for("Alice")
    rows = s.split("\n")
    check(rows[3][10:15] == "Alice", "phones.dat is not in the window at column 11, row 4", s)
    check("Greeting" not in s, "the old window is still there", s)
    pane.send("Down")
    pane.send("Enter")
    pane.wait_for("rc=0")
    out = open(os.path.join(pane.workdir, "tm.out"), "rb").read()
    check(out.endswith(b"Normal Termination of test mode\n555-9876"), "the linked entry typed %r" % out)


def reader(pane, name, n):
    """A program underneath that takes n raw bytes, then gives the shell back."""
    pane.line("clear; stty raw -echo; printf 'ra''w-%s\\r\\n'; head -c %d > %s; stty sane; echo; echo done-%s"
              % (name, n, name, name))
    pane.wait_for("raw-%s" % name)


def test_mode(pane, prog, data):
    pane.test_mode("clear; %s -T %s > tm.out; echo rc=$?" % (prog, data))
    pane.send("Enter")
    pane.wait_for("rc=0")
    out = open(os.path.join(pane.workdir, "tm.out"), "rb").read()
    want = b"1 Main Street\nSpringfield\n"
    check(out.endswith(b"Normal Termination of test mode\n" + want), "test mode printed %r" % out)


def test_mode_shows_controls(pane, prog, data):
    """Test mode shows an entry's control characters as ^X, on a file and on
    the terminal itself, where they would retitle and clear the pane; --print
    writes them as they are."""
    shown = "^[]2;pwned^G^[[2J^[[31mred\nnext"
    pane.test_mode("clear; %s -T %s > tm.out; echo rc=$?" % (prog, data))
    choose(pane, TITLE_ROW)
    pane.send("Enter")
    pane.wait_for("rc=0")
    out = open(os.path.join(pane.workdir, "tm.out"), "rb").read()
    check(out.endswith(b"Normal Termination of test mode\n" + shown.encode()), "test mode printed %r" % out)

    pane.tmux("select-pane", "-t", "0", "-T", "before")
    pane.test_mode("clear; echo above; %s -T %s; echo rc=$?" % (prog, data))
    choose(pane, TITLE_ROW)
    pane.send("Enter")
    s = pane.wait_for("rc=0")
    check("above" in s and "^[]2;pwned^G^[[2J^[[31mred" in s, "the entry's controls acted on the pane", s)
    title = pane.tmux("display-message", "-p", "-t", "0", "#{pane_title}").strip()
    check(title == "before", "the entry set the pane's title to %r" % title)
    pane.line("clear")

    pane.test_mode("clear; %s --print %s > print.out; echo rc=$?" % (prog, data))
    choose(pane, TITLE_ROW)
    pane.send("Enter")
    pane.wait_for("rc=0")
    out = open(os.path.join(pane.workdir, "print.out"), "rb").read()
    check(out.rstrip(b"\n") == TITLE_TYPED.replace(b"\r", b"\n"), "--print wrote %r" % out)


def paste_buffer(pane):
    # Empty until the first buffer is loaded (save-buffer fails then).
    return subprocess.run(["tmux", "-L", pane.server, "-f", "/dev/null", "save-buffer", "-"],
                          capture_output=True).stdout


def wait_buffer(pane, want, timeout=10.0):
    """The paste buffer once it holds want, or as it is at the deadline: the
    clipboard tool may be slow to start on a busy machine."""
    end = time.time() + timeout
    buf = paste_buffer(pane)
    while buf != want and time.time() < end:
        time.sleep(0.05)
        buf = paste_buffer(pane)
    return buf


def test_mode_x1(pane, prog, data):
    """-X1: Enter puts the entry on the clipboard only, and the window stays."""
    pane.test_mode("clear; %s -T -X1 %s > tm.out; echo rc=$?" % (prog, data))
    pane.send("Down")
    pane.send("Enter")
    buf = wait_buffer(pane, b"Dear Madam,\n\n")
    check(buf == b"Dear Madam,\n\n", "-X1 left %r on the clipboard" % buf)
    s = pane.settle()
    check(TITLE in s, "Enter closed the window under -X1", s)
    pane.send("Escape")
    pane.wait_for("rc=0")
    out = open(os.path.join(pane.workdir, "tm.out"), "rb").read()
    check(out.endswith(b"Normal Termination of test mode\n"), "-X1 typed something: %r" % out)


def typed_exactly(pane):
    # The first pop-up's bar is on the first entry.
    want = b"1 Main Street\rSpringfield\r"
    reader(pane, "out1", len(want))
    pane.hotkey()
    pane.send("Enter")
    check(pane.wait_file("out1", len(want)) == want, "Enter typed something else")
    pane.wait_for("done-out1")

    # The next pop-up has the bar on the entry after it.
    want = b"Dear Madam,\r\r"
    reader(pane, "out2", len(want))
    pane.hotkey()
    pane.send("Enter")
    check(pane.wait_file("out2", len(want)) == want, "the next pop-up typed another entry")
    pane.wait_for("done-out2")

    # The cursor keys choose; control characters arrive as they are.
    want = b"a\tb\x1bc"
    reader(pane, "out3", len(want))
    pane.hotkey()
    choose(pane, 3)
    pane.send("Enter")
    got = pane.wait_file("out3", len(want))
    check(got == want, "the Keys entry typed %r" % got)
    pane.wait_for("done-out3")


def ctrl_z_copies(pane):
    pane.line("clear")
    pane.hotkey()
    choose(pane, 0)
    pane.send("C-z")
    buf = wait_buffer(pane, b"1 Main Street\nSpringfield\n")
    s = pane.settle()
    check(TITLE in s, "Ctrl-Z closed the window", s)
    check(buf == b"1 Main Street\nSpringfield\n", "tmux's paste buffer holds %r" % buf)
    pane.send("Escape")
    pane.wait_gone(TITLE)


def two_carets_keep_the_window(pane):
    want = b"hat^"
    reader(pane, "out4", len(want))
    pane.hotkey()
    choose(pane, 2)
    pane.send("Enter")
    check(pane.wait_file("out4", len(want)) == want, "the Hat entry typed something else")
    s = pane.wait_for("done-out4")
    check(TITLE in s and "Greeting" in s, "the window did not stay on the screen", s)


def long_entry_typed_whole(pane):
    """400 characters reach the program whole; the window shows what fits."""
    want = ENTRIES[6][30:].encode()
    reader(pane, "out5", len(want))
    s = pane.hotkey()
    choose(pane, 6)
    row = [r for r in pane.screen().split("\n") if "Long" in r]
    check(len(row) == 1 and "abcdefghij" in row[0], "the long entry is not one row of the window", s)
    pane.send("Enter")
    got = pane.wait_file("out5", len(want))
    check(got == want, "the long entry typed %d bytes: %r" % (len(got), got[:120]))
    pane.wait_for("done-out5")


def missing_link_changes_nothing(pane):
    pane.line("clear")
    pane.hotkey()
    choose(pane, 4)
    before = pane.settle()
    pane.send("Enter")
    time.sleep(0.8)
    after = pane.screen()
    check(before == after, "a missing link changed the window:\n%s\nto:\n%s" % (before, after))
    pane.send("Escape")
    pane.wait_gone(TITLE)


def link_opens_its_window(pane):
    pane.line("clear")
    pane.hotkey()
    choose(pane, 5)
    pane.send("Enter")
    s = pane.wait_for("Alice")
    rows = s.split("\n")
    check(rows[3][10:15] == "Alice", "phones.dat is not in the window at column 11, row 4", s)
    check("Greeting" not in s, "the old window is still there", s)
    pane.send("Escape")
    pane.wait_gone("Alice")
    # The next pop-up opens the linked file in the linked window.
    s = pane.hotkey()
    rows = s.split("\n")
    check(rows[4][10:13] == "Bob", "the next pop-up did not keep the link", s)
    pane.send("Escape")
    pane.wait_gone("Alice")


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-output-")
    data = os.path.join(work, "data.dat")
    with open(data, "w", newline="") as f:
        f.write("".join(e + "\r\n" for e in ENTRIES))
    with open(os.path.join(work, "phones.dat"), "w", newline="") as f:
        f.write("".join(e + "\r\n" for e in PHONES))
    pane = Pane(work)

    def checks():
        pane.wait_for(PROMPT.strip())
        test_mode(pane, prog, data)
        test_mode_x1(pane, prog, data)
        test_mode_links(pane, prog, data)
        test_mode_shows_controls(pane, prog, data)
        resident(pane, "clear; %s %s" % (prog, data))
        typed_exactly(pane)
        ctrl_z_copies(pane)
        two_carets_keep_the_window(pane)
        long_entry_typed_whole(pane)
        missing_link_changes_nothing(pane)
        link_opens_its_window(pane)
        pane.line("exit")

    return run_checks(pane, work, checks)


if __name__ == "__main__":
    sys.exit(main())
