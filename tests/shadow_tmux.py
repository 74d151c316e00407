#!/usr/bin/env python3
"""Output that once took the resident copy down, and the user's shell with
it, in tmux over a shell: a C1 control written as UTF-8 at column 0 before
an erase, then a resize; a scroll region, and a resize to one row during a
pause before two line feeds. Each time the shell lives (it still answers,
and the copy never ended), and after the next pop-up the pane shows what it
showed before it, but for cells the window covered, which may be left
blank (after a resize nothing of the screen is known). Run over the program
as built and over a copy built with the address sanitizer, which stops at
the first bad write and leaves its report in a file.

usage: shadow_tmux.py TYPELARK TYPELARK_SANITIZED DATAFILE"""
import glob
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxpane import TmuxPane  # noqa: E402


def check(cond, what):
    print(("ok: " if cond else "FAILED: ") + what)
    if not cond:
        raise AssertionError(what)


class Resident:
    """A pane with a shell, typelark resident over an inner shell."""

    def __init__(self, prog, data, work, cols, rows):
        self.work = work
        os.environ["XDG_RUNTIME_DIR"] = work
        os.environ["ASAN_OPTIONS"] = "detect_leaks=0:log_path=%s/asan" % work
        for k in ("TMUX", "TYPELARK_SOCKET"):
            os.environ.pop(k, None)
        self.p = TmuxPane("tlshadow", work, "env PS1='outer$ ' bash --norc --noprofile -i", cols, rows)
        self.p.tmux("set-option", "-g", "status", "off")
        self.p.wait_for("outer$")
        self.p.line("SHELL=/bin/sh PS1='inner$ ' %s %s; echo status=$?" % (prog, data))
        # The prompt on a row of its own, not the one in the command line.
        self.p.wait_until(lambda s: "inner$" in [l.strip() for l in s.split("\n")])

    def resize(self, cols, rows):
        self.p.tmux("resize-window", "-t", "0", "-x", str(cols), "-y", str(rows))

    def alive(self, what):
        self.p.line("clear; echo alive-$((6*7))")
        text = self.p.wait_until(lambda s: "alive-42" in s.replace("echo alive", ""), timeout=8)
        check("alive-42" in text.replace("echo alive", "") and "status=" not in text,
              "%s: the shell lives under the resident copy" % what)
        check(not glob.glob(self.work + "/asan*"), "%s: nothing for the sanitizer" % what)

    def popup_keeps_pane(self, what):
        p = self.p
        before = p.settle().split("\n")
        p.send("M-A")
        during = p.wait_until(lambda s: "Typelark 1." in s).split("\n")
        check("Typelark 1." in "\n".join(during), "%s: the window opens" % what)
        p.send("Escape")
        after = p.wait_until(lambda s: "Typelark 1." not in s)
        after = p.settle().split("\n")
        wrong = []
        for r, was_row in enumerate(before):
            now_row = after[r] if r < len(after) else ""
            dur_row = during[r] if r < len(during) else ""
            for c in range(max(len(was_row), len(now_row))):
                was = was_row[c] if c < len(was_row) else " "
                now = now_row[c] if c < len(now_row) else " "
                covered = (dur_row[c] if c < len(dur_row) else " ") != was
                if now != was and not (covered and now == " "):
                    wrong.append((r, c, was, now))
        check(not wrong, "%s: after the pop-up the pane is as before, but for blanks where the window was "
              "(wrong cells: %s)" % (what, wrong[:8]))

    def close(self):
        self.p.close()


def c1_then_resize(prog, data, work):
    what = "U+0089 at column 0, an erase, a resize"
    r = Resident(prog, data, work, 80, 25)
    try:
        r.p.line("for i in $(seq 1 6); do echo line $i; done")
        r.p.wait_for("line 6")
        r.p.line("printf '\\033[H\\302\\211\\033[K'; printf '\\033[J\\302\\211\\033[1X\\n'")
        time.sleep(0.5)
        r.resize(78, 23)
        time.sleep(0.5)
        r.alive(what)
        r.popup_keeps_pane(what)
        r.alive(what + ", then a pop-up")
    finally:
        r.close()


def region_then_one_row(prog, data, work):
    what = "a scroll region, a resize to one row during a pause, line feeds"
    r = Resident(prog, data, work, 36, 20)
    try:
        r.p.line("clear; printf '\\033[9r'; sleep 1; printf '\\n\\n'; echo after")
        time.sleep(0.3)
        r.resize(72, 1)
        time.sleep(1.5)
        r.resize(36, 20)
        r.p.wait_for("after")
        r.alive(what)
        r.p.line("for i in $(seq 1 5); do echo row $i; done")
        r.p.wait_for("row 5")
        r.popup_keeps_pane(what)
        r.alive(what + ", then a pop-up")
    finally:
        r.close()


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    if shutil.which("tmux") is None:
        print("tmux not found: skipped")
        return 77
    failed = 0
    for prog in sys.argv[1:3]:
        for scenario in (c1_then_resize, region_then_one_row):
            work = tempfile.mkdtemp(prefix="tlshadow")
            try:
                print("%s over %s" % (scenario.__name__, os.path.basename(prog)))
                # A copy of its own: a pop-up may write to its data file.
                data = os.path.join(work, "sample.dat")
                shutil.copy(sys.argv[3], data)
                scenario(prog, data, work)
            except AssertionError:
                failed = 1
                for f in glob.glob(work + "/asan*"):
                    print(open(f).read()[:3000])
            finally:
                shutil.rmtree(work, ignore_errors=True)
    return failed


if __name__ == "__main__":
    sys.exit(main())
