#!/usr/bin/env python3
"""Abbreviations as a user meets them: typelark --expand resident over bash
in a tmux pane, keys sent one at a time as a user types them.

Over bash: ";sig" and a blank becomes the entry's text, and what bash got
is that text (echo prints it); "x;sig " stays as typed; a paste of ";sig "
stays as pasted, bracketed or not; Backspace right after an expansion
gives the abbreviation back, without its blank.
Over cat in raw mode (stty raw -echo): the bytes the program reads are the
abbreviation, one erase character of its terminal per character (^? and,
after stty erase ^H, ^H), the text, the blank.
Over vi in insert mode: the file written holds the text; on the alternate
screen (vi's usual) the abbreviation as typed.
An entry with a placeholder asks in the window, then types; keys sent right
behind the word end follow the text; an expansion past the entry limit
rings the bell and leaves the abbreviation as typed; after typelark -R
nothing expands.
Exits 77 (skipped) when tmux is missing.

usage: abbrev_tmux.py BUILD_DIR
"""
import os
import sys
import tempfile
import time

from tmuxpane import TmuxPane, cannot_run, check, quiet_shell, rec, resident, run_checks

PROMPT = "tl$ "
SIG = "Best regards, Ann"
ENTRIES = [
    rec("Greeting", "hello"),
    rec(";sig", SIG),
    rec(";ask", "Dear {{who}},"),
    rec(";big", "{{v}}" * 50),
    rec("sig", "not an abbreviation"),
]


class Pane(TmuxPane):
    def type(self, text):
        """One key a write, as a user types: each its own read for the relay."""
        for c in text:
            # In hexadecimal: tmux takes a lone ";" for its own separator.
            self.send("-H", *("%02x" % b for b in c.encode()))
            time.sleep(0.03)

    def paste(self, text, bracketed):
        self.tmux("set-buffer", "--", text)
        self.tmux("paste-buffer", "-t", "0", *(["-p"] if bracketed else []))


def last_output(pane, marker):
    """The row after the command line that ran `echo "<marker>..."`."""
    s = pane.wait_for("\n" + marker)
    rows = s.split("\n")
    for i in range(len(rows) - 1, -1, -1):
        if rows[i].startswith(marker):
            return rows[i]
    return ""


def over_bash(pane):
    pane.send("C-l")
    pane.type("echo '")
    pane.type(";sig ")
    s = pane.wait_for("echo '" + SIG)
    check(";sig" not in s, "the abbreviation left on the line", s)
    pane.type("<")
    pane.type("'")
    pane.send("Enter")
    out = last_output(pane, SIG)
    check(out == SIG + " <", "bash got %r" % out, pane.screen())

    pane.send("C-l")
    pane.type("echo 'A x;sig ;sigx sig <'")
    pane.send("Enter")
    out = last_output(pane, "A ")
    check(out == "A x;sig ;sigx sig <", "words that are no abbreviation: %r" % out, pane.screen())

    for bracketed in (True, False):
        pane.send("C-l")
        pane.type("echo 'P")
        pane.type(" ")
        pane.paste(";sig ", bracketed)
        time.sleep(0.2)
        pane.type("<'")
        pane.send("Enter")
        out = last_output(pane, "P ")
        check(out == "P ;sig <", "a paste (bracketed %s) came out %r" % (bracketed, out), pane.screen())


def take_back(pane):
    pane.send("C-l")
    pane.type("echo 'B ")
    pane.type(";sig ")
    pane.wait_for("echo 'B " + SIG)
    pane.send("BSpace")
    s = pane.wait_until(lambda s: "echo 'B ;sig" in s and SIG not in s)
    check("echo 'B ;sig" in s and SIG not in s, "Backspace did not take the expansion back", s)
    # A word end now would expand it again; a letter makes it a longer word.
    pane.type("X'")
    pane.send("Enter")
    out = last_output(pane, "B ")
    check(out == "B ;sigX", "after the take-back bash got %r" % out, pane.screen())


def over_raw_cat(pane, work):
    for erase, byte in (("^?", b"\x7f"), ("^H", b"\x08")):
        out = os.path.join(work, "raw.out")
        want = b";sig" + byte * 4 + SIG.encode() + b" "
        pad = 40 - len(want)
        pane.send("C-l")
        pane.type("stty raw -echo erase '%s'; head -c 40 > %s; stty sane" % (erase, out))
        pane.send("Enter")
        time.sleep(0.5)
        pane.type(";sig ")
        time.sleep(0.5)
        pane.type("z" * pad)
        deadline = time.time() + 10
        while time.time() < deadline and (not os.path.exists(out) or os.path.getsize(out) < 40):
            time.sleep(0.05)
        got = open(out, "rb").read() if os.path.exists(out) else b""
        check(got == want + b"z" * pad, "cat in raw mode (erase %s) read %r" % (erase, got))
        pane.wait_for(PROMPT.strip())


def over_vi(pane, work):
    """vi on the alternate screen keeps the abbreviation as typed (its keys
    may be commands); told to keep to the main screen, it gets the text."""
    for alt, want in ((True, "Hi ;sig \n"), (False, "Hi " + SIG + " \n")):
        path = os.path.join(work, "vi-%s.txt" % alt)
        pane.send("C-l")
        keep = "" if alt else " --cmd 'set t_ti= t_te='"
        pane.type("vim -u NONE -N%s %s" % (keep, path))
        pane.send("Enter")
        pane.wait_for("vi-%s.txt" % alt)
        pane.type("i")
        pane.wait_for("-- INSERT --")
        pane.type("Hi ")
        pane.type(";sig ")
        pane.wait_for(want.strip())
        pane.send("Escape")
        pane.wait_gone("-- INSERT --")
        pane.type(":wq")
        pane.send("Enter")
        pane.wait_for(PROMPT.strip())
        got = open(path).read() if os.path.exists(path) else ""
        check(got == want, "vi (alternate screen %s) wrote %r" % (alt, got), pane.screen())


def placeholder(pane):
    pane.send("C-l")
    pane.type("echo 'Q ")
    pane.type(";ask ")
    s = pane.wait_for("who:")
    pane.type("Bob")
    pane.send("Enter")
    pane.wait_for("echo 'Q Dear Bob,")
    pane.type("<'")
    pane.send("Enter")
    out = last_output(pane, "Q ")
    check(out == "Q Dear Bob, <", "the entry that asks typed %r" % out, pane.screen())


def typing_during(pane):
    """Keys sent right behind the word end come after the text, in order."""
    pane.send("C-l")
    pane.type("echo 'D ;sig")
    for c in " after<'":
        pane.send("-H", "%02x" % ord(c))
    pane.send("Enter")
    out = last_output(pane, "D ")
    check(out == "D " + SIG + " after<", "keys typed during the expansion: %r" % out, pane.screen())


def too_long(pane, work):
    """50 placeholders of 100 characters: past the entry limit, refused with
    the bell, the word end typed as it was."""
    flag = os.path.join(work, "bell")
    pane.tmux("set-hook", "-g", "alert-bell", "run-shell 'touch %s'" % flag)
    pane.tmux("set", "-g", "bell-action", "any")
    pane.send("C-l")
    pane.type("echo 'G ")
    pane.type(";big ")
    pane.wait_for("v:")
    pane.send("-l", "x" * 100)
    pane.send("Enter")
    pane.wait_gone("v:")
    deadline = time.time() + 5
    while time.time() < deadline and not os.path.exists(flag):
        time.sleep(0.05)
    check(os.path.exists(flag), "no bell for an expansion past the limit", pane.screen())
    pane.type("<'")
    pane.send("Enter")
    out = last_output(pane, "G ")
    check(out == "G ;big <", "a refused expansion left %r" % out, pane.screen())


def released(pane, prog):
    """typelark -R: the copy waits to leave, and expands nothing more."""
    pane.send("C-l")
    pane.line("%s -R" % prog)
    pane.wait_for("Removing Typelark")
    time.sleep(1.5)
    pane.send("C-l")
    pane.type("echo 'R ;sig <'")
    pane.send("Enter")
    out = last_output(pane, "R ")
    check(out == "R ;sig <", "a released copy expanded: %r" % out, pane.screen())


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-abbrev-")
    with open(os.path.join(work, "data.dat"), "w") as f:
        f.write("".join(e + "\r\n" for e in ENTRIES))
    shell = quiet_shell(work)
    pane = Pane("tl-abbrev", work, "env PS1='%s' SHELL=%s %s" % (PROMPT, shell, shell))

    def checks():
        pane.wait_for(PROMPT.strip())
        resident(pane, "%s --expand %s/data.dat" % (prog, work))
        over_bash(pane)
        take_back(pane)
        over_raw_cat(pane, work)
        over_vi(pane, work)
        placeholder(pane)
        typing_during(pane)
        too_long(pane, work)
        released(pane, prog)

    return run_checks(pane, work, checks)


if __name__ == "__main__":
    sys.exit(main())
