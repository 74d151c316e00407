#!/usr/bin/env python3
"""The entry editor and entries that ask, as a user meets them: typelark
resident over a shell in a tmux pane of 80 x 25.

Editor: Alt-E shows the form on rows 23-25 over the shell's own screen; a
word grabbed from that screen goes into the text, Enter writes it, the file
on disk holds it and the next pop-up shows it; Alt-I, Alt-A and Alt-D write
what they should; a file changed by another program since the window read
it is not written, the form says so and the window shows the new line; a
read-only file shows its message, waits for a key and stays as it was, with
nothing left beside it.

Placeholders: an entry "ssh {{user}}@{{host}} -p {{port:22}}" asks on the
window's top row, the host grabbed from the screen; the shell's line then
holds the finished command, not run; Esc at the second question types
nothing and leaves the window open; {{cwd}} after "cd /tmp" gives /tmp.

Keys: the hotkey pressed in the open window closes it (no append form);
Ctrl-C closes it, reaches nothing underneath, and cancels the form. A
resize while the form or a question is open redraws it at once at the new
size with what was typed, and the editing goes on.
Exits 77 (skipped) when tmux is missing.

usage: editor_tmux.py BUILD_DIR
"""
import os
import shutil
import stat
import sys
import tempfile
import time

from tmuxpane import TmuxPane, cannot_run, check, choose, quiet_shell, rec, resident, shell_line

PROMPT = "tl$ "
TITLE = "Typelark"
CTRL_ENTER = ["1b", "5b", "31", "33", "3b", "35", "75"]   # CSI 13;5u


ENTRIES = [
    rec("Alpha", "first text"),
    rec("Beta", "second text"),
    rec("Ssh", "ssh {{user}}@{{host}} -p {{port:22}}"),
    rec("Here", "{{cwd}}"),
]


class Pane(TmuxPane):
    def __init__(self, workdir, shell):
        self.workdir = workdir
        super().__init__("tl-editor", workdir, "env PS1='%s' SHELL=%s %s" % (PROMPT, shell, shell))

    # A lone Esc waits a moment for what may follow it: the next keys must
    # not come before the window has gone.
    def close_window(self):
        self.send("Escape")
        self.wait_gone(TITLE)

    def grab_word_on_row_1(self):
        """Grab mode, the grab cursor to the start of row 1, the word there
        into the field, grab mode off."""
        self.send("Tab")
        for _ in range(21):
            self.send("Up")
        self.send("Home")
        self.tmux("send-keys", "-t", "0", "-H", *CTRL_ENTER)
        self.send("Tab")


def data_bytes(pane):
    with open(os.path.join(pane.workdir, "data.dat"), "rb") as f:
        return f.read()


def wait_data(pane, want, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        if data_bytes(pane) == want:
            return
        time.sleep(0.05)
    raise AssertionError("data.dat holds %r, not %r" % (data_bytes(pane), want))


def crlf(lines):
    return "".join(l + "\r\n" for l in lines).encode()


def only_the_data_file(pane):
    names = sorted(os.listdir(pane.workdir))
    check(names == ["data.dat"], "beside the data file: %r" % names)


def change_with_a_grabbed_word(pane):
    pane.line("clear; echo grabbed-word")
    pane.wait_for("grabbed-word")
    time.sleep(0.3)
    pane.hotkey()
    pane.send("Home")
    pane.send("M-e")
    s = pane.wait_for("Name:")
    rows = s.split("\n")
    check(rows[0].startswith("grabbed-word"), "row 1 is not the shell's screen", s)
    check(all(TITLE not in r for r in rows[:22]), "the window is still on rows 1-22", s)
    check(rows[23].startswith("Name:Alpha"), "the name field does not hold the name", s)
    check(rows[24].startswith("Type:"), "no Type: on row 25", s)
    check(rows[23][37:47] == pane.workdir[:10], "the file name is not at column 38", s)
    pane.send("Enter")          # to the text field
    pane.send("End")
    pane.send("Space")
    pane.grab_word_on_row_1()
    pane.send("Enter")
    ENTRIES[0] = rec("Alpha", "first text grabbed-word")
    wait_data(pane, crlf(ENTRIES))
    only_the_data_file(pane)
    s = pane.wait_until(lambda s: TITLE in s and "first text grabbed-word" in s)
    check(TITLE in s, "the window did not come back", s)
    check("first text grabbed-word" in s, "the window does not show the changed entry", s)
    pane.close_window()
    s = pane.hotkey()
    check("first text grabbed-word" in s, "the next pop-up does not show it", s)
    pane.close_window()


def insert_append_delete(pane):
    pane.line("clear")
    pane.hotkey()
    pane.send("Home")
    pane.send("Down")
    pane.send("M-i")
    s = pane.wait_for("Name:")
    check(s.split("\n")[23].startswith("Name:Beta+"), "Alt-I did not offer the name with +", s)
    pane.send("Enter")
    pane.send("-l", "inserted")
    pane.send("Enter")
    ENTRIES.insert(2, rec("Beta+", "inserted"))
    wait_data(pane, crlf(ENTRIES))

    pane.wait_for(TITLE)
    pane.send("M-a")
    pane.wait_for("Name:")
    pane.send("-l", "Zeta")
    pane.send("Enter")
    pane.send("-l", "appended")
    pane.send("Enter")
    ENTRIES.append(rec("Zeta", "appended"))
    wait_data(pane, crlf(ENTRIES))

    s = pane.wait_for(TITLE)
    pane.send("Home")
    pane.send("Down")
    pane.send("M-d")
    del ENTRIES[1]
    wait_data(pane, crlf(ENTRIES))
    only_the_data_file(pane)
    # The file is written before the window is drawn again.
    s = pane.wait_until(lambda s: TITLE in s and "second text" not in s)
    check(TITLE in s, "Alt-D closed the window", s)
    check("second text" not in s, "the deleted entry is still shown", s)
    pane.close_window()


def changed_elsewhere(pane):
    """Another program adds a line while the window is open: Alt-E then writes
    nothing, says so in the form, and the window shows the file as it is."""
    pane.line("clear")
    pane.hotkey()
    with open(os.path.join(pane.workdir, "data.dat"), "ab") as f:
        f.write(crlf([rec("Omega", "added elsewhere")]))
    ENTRIES.append(rec("Omega", "added elsewhere"))
    pane.send("Home")
    pane.send("M-e")
    pane.wait_for("Name:")
    pane.send("Enter")
    pane.send("-l", " mine")
    pane.send("Enter")
    s = pane.wait_for("changed on disk")
    check(s.split("\n")[24].startswith("Type:Not written, changed on disk"), "the message is not in the form", s)
    s = pane.wait_for("added elsewhere")
    check(data_bytes(pane) == crlf(ENTRIES), "the file was written: %r" % data_bytes(pane))
    only_the_data_file(pane)
    pane.close_window()


def read_only(pane):
    path = os.path.join(pane.workdir, "data.dat")
    before = data_bytes(pane)
    os.chmod(path, 0o444)
    try:
        pane.line("clear")
        pane.hotkey()
        pane.send("M-e")
        s = pane.wait_for("press any key...")
        rows = s.split("\n")
        check(rows[23][9:].startswith(path[:60]) and "is read only." in s, "no read-only message", s)
        check(rows[24][59:75] == "press any key...", "press any key... is not at column 60", s)
        pane.send("x")
        pane.wait_gone("press any key...")
        pane.wait_for(TITLE)
        pane.send("M-d")
        pane.wait_for("is read only.")
        pane.wait_gone("is read only.")
        check(data_bytes(pane) == before, "the read-only file changed")
        only_the_data_file(pane)
        pane.close_window()
    finally:
        os.chmod(path, stat.S_IRUSR | stat.S_IWUSR | stat.S_IRGRP | stat.S_IROTH)


def placeholders(pane):
    pane.line("clear; echo srv.example.org")
    pane.wait_for("srv.example.org")
    time.sleep(0.3)
    pane.hotkey()
    choose(pane, ENTRIES, "Ssh")
    pane.send("Enter")
    s = pane.wait_for("user:")
    rows = s.split("\n")
    check(rows[4][5:].startswith("user:"), "the question is not on the window's top row", s)
    pane.send("-l", "ann")
    pane.send("Enter")
    pane.wait_for("host:")
    pane.grab_word_on_row_1()
    pane.send("Enter")
    s = pane.wait_for("port: 22")
    pane.send("Enter")
    line = shell_line(pane, PROMPT, PROMPT + "ssh ann@srv.example.org -p 22")
    check(line == PROMPT + "ssh ann@srv.example.org -p 22", "the shell's line is %r" % line, pane.screen())
    check("ssh:" not in pane.screen() and "not found" not in pane.screen(), "the command ran", pane.screen())
    pane.send("C-u")

    # Esc at the second question: nothing typed, the window stays.
    pane.line("clear")
    pane.hotkey()
    choose(pane, ENTRIES, "Ssh")
    pane.send("Enter")
    pane.wait_for("user:")
    pane.send("-l", "bob")
    pane.send("Enter")
    pane.wait_for("host:")
    pane.send("Escape")
    s = pane.wait_gone("host:")
    check(TITLE in s, "Esc at a question closed the window", s)
    pane.close_window()
    line = shell_line(pane, PROMPT, PROMPT.rstrip())
    check(line == PROMPT.rstrip(), "Esc typed %r" % line, pane.screen())

    # The working directory of the program under the window.
    pane.line('cd /tmp; clear; echo "in-$PWD"')
    pane.wait_for("in-/tmp")
    pane.hotkey()
    choose(pane, ENTRIES, "Here")
    pane.send("Enter")
    line = shell_line(pane, PROMPT, PROMPT + "/tmp")
    check(line == PROMPT + "/tmp", "{{cwd}} typed %r" % line, pane.screen())
    pane.send("C-u")
    pane.line("cd %s" % pane.workdir)


def close_keys(pane):
    """The hotkey pressed in the open window closes it (it is not Alt-A, the
    append form); Ctrl-C closes it too, and in the form cancels it, and
    nothing reaches the shell."""
    before = data_bytes(pane)
    pane.line("clear")
    pane.hotkey()
    pane.send("M-A")
    s = pane.wait_gone(TITLE)
    check("Name:" not in s, "the hotkey opened the form", s)
    pane.hotkey()
    pane.send("C-c")
    pane.wait_gone(TITLE)
    line = shell_line(pane, PROMPT, PROMPT.rstrip())
    check(line == PROMPT.rstrip(), "Ctrl-C reached the shell: %r" % line, pane.screen())
    pane.hotkey()
    pane.send("M-e")
    pane.wait_for("Name:")
    pane.send("-l", "zz")
    pane.send("C-c")
    pane.wait_gone("Name:")
    pane.wait_for(TITLE)
    check(data_bytes(pane) == before, "Ctrl-C in the form wrote the file")
    pane.close_window()


def resize(pane, cols, rows):
    pane.tmux("resize-window", "-t", "0", "-x", str(cols), "-y", str(rows))


def resize_in_fields(pane):
    """A resize while the form or a question is open: at once the screen at
    the new size, the field with what was typed, and the editing goes on."""
    before = data_bytes(pane)
    pane.line("clear")
    pane.hotkey()
    pane.send("Home")
    pane.send("M-e")
    pane.wait_for("Name:")
    pane.send("-l", "X")
    resize(pane, 60, 20)
    s = pane.wait_until(lambda s: len(s.rstrip("\n").split("\n")) == 20 and s.split("\n")[18].startswith("Name:"))
    rows = s.split("\n")
    check(rows[18].startswith("Name:Xlpha"), "the name field after the resize", s)
    check(rows[19].startswith("Type:first text"), "the text field after the resize", s)
    check(all(TITLE not in r for r in rows[:17]), "the window over the form", s)
    check(all(len(r) <= 60 for r in rows), "wider than the pane", s)
    pane.send("Escape")
    s = pane.wait_for(TITLE)
    check(data_bytes(pane) == before, "Esc after the resize wrote the file")
    pane.close_window()

    pane.hotkey()
    choose(pane, ENTRIES, "Ssh")
    pane.send("Enter")
    pane.wait_for("user:")
    pane.send("-l", "ann")
    resize(pane, 80, 25)
    s = pane.wait_until(lambda s: len(s.rstrip("\n").split("\n")) == 25 and "user: ann" in s)
    check(s.count("user:") == 1 and "user: ann" in s, "the question after the resize", s)
    rows = s.split("\n")
    top = next(i for i, r in enumerate(rows) if "user: ann" in r)
    check("Alpha" in rows[top + 1], "the list under the question", s)
    pane.send("-l", "e")
    s = pane.wait_for("user: anne")
    pane.send("Escape")
    pane.wait_gone("user:")
    pane.close_window()
    line = shell_line(pane, PROMPT, PROMPT.rstrip())
    check(line == PROMPT.rstrip(), "the abandoned question typed %r" % line, pane.screen())


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-editor-")
    with open(os.path.join(work, "data.dat"), "wb") as f:
        f.write(crlf(ENTRIES))
    tools = tempfile.mkdtemp(prefix="tl-editor-sh-")
    pane = Pane(work, quiet_shell(tools))
    try:
        pane.wait_for(PROMPT.strip())
        resident(pane, "clear; %s %s/data.dat" % (prog, work))
        change_with_a_grabbed_word(pane)
        insert_append_delete(pane)
        changed_elsewhere(pane)
        read_only(pane)
        placeholders(pane)
        close_keys(pane)
        resize_in_fields(pane)
        pane.line("exit")
        print("ok")
        return 0
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(tools, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
