#!/usr/bin/env python3
"""A resident copy as a newcomer meets it, in a tmux pane of 80 x 25 over
bash: started with -K=8,31 (Alt-S), the banner names the key; a second start
with another data file and another key shows the first copy's key and data
file (asked over the control socket), says it is installed already and ends
with 2; the data file deleted while resident: the hotkey shows "Unable to
open" with the name until a key. Exits 77 (skipped) when tmux is missing.

usage: resident_tmux.py BUILD_DIR
"""
import os
import sys
import tempfile

from tmuxpane import TmuxPane, cannot_run, check, rec, run_checks


class Pane(TmuxPane):
    def __init__(self, work):
        # bash without its start-up files, as $SHELL too, so that the
        # resident copy's shell is as quick as this one: the user's files
        # may take seconds on a busy machine.
        shell = os.path.join(work, "bash")
        with open(shell, "w") as f:
            f.write("#!/bin/sh\nexec bash --norc --noprofile -i\n")
        os.chmod(shell, 0o755)
        # A private runtime folder: copies find only each other.
        super().__init__("tl-resident", work,
                         "env -u TYPELARK_SOCKET -u TMUX XDG_RUNTIME_DIR=%s XDG_DATA_HOME=%s "
                         "PS1='tl$ ' SHELL=%s bash --norc --noprofile -i"
                         % (os.path.join(work, "run"), os.path.join(work, "xdg"), shell))


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-resident-")
    os.makedirs(os.path.join(work, "run"), mode=0o700)
    folder = os.path.join(work, "xdg", "typelark")
    os.makedirs(folder)
    notes = os.path.join(folder, "notes.dat")
    for name in ("notes.dat", "other.dat"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(rec("Hello", "hello from " + name) + "\r\n")
    pane = Pane(work)

    def checks():
        pane.wait_for("tl$")
        pane.line("%s notes.dat -K=8,31" % prog)
        s = pane.wait_for("Using hotkey")
        check("/K=8,31  [Alt-S]" in s and "Data file: " + notes in s, "the banner names the key and file", s)
        # Quotes split each marker, so the command line never matches it.
        pane.line("echo re''ady")
        pane.wait_for("ready")
        pane.line("clear; %s other.dat -K=12,59; echo sec''ond=$?" % prog)
        s = pane.wait_for("second=")
        check("Data file: " + notes in s and "/K=8,31  [Alt-S]" in s,
              "a second start shows the resident copy's file and key", s)
        check("Data file: " + os.path.join(folder, "other.dat") not in s and "Alt-Ctrl-F1" not in s,
              "and not its own", s)
        check("Typelark is already installed!" in s and "second=2" in s, "and says it is there, status 2", s)

        # The data file goes away while resident.
        pane.line("clear; rm %s; echo gone''-now" % notes)
        pane.wait_for("gone-now")
        pane.send("M-s")
        s = pane.wait_for("Unable to open")
        check(notes[:40] in s, "the window names the file that went away", s)
        check("No such file or directory" in s, "and why", s)
        pane.send("x")
        pane.wait_gone("Unable to open")
        s = pane.settle()
        last = [r for r in s.split("\n") if r.strip()][-1].rstrip()
        check(last.endswith(("$", "#")), "the key that closes the message is not typed", s)
        pane.line("exit")

    return run_checks(pane, work, checks)


if __name__ == "__main__":
    sys.exit(main())
