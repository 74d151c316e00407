"""The window in real terminals that differ from tmux: GNU screen with its
defaults (no bce) inside a tmux pane, where capture-pane shows what screen
drew, colours too. Every blank of the window must show the window's
background: a blank erased rather than printed shows screen's default.

Usage: terms_tmux.py BUILD_DIR"""
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxpane import TmuxPane, cannot_run, run_checks, rec  # noqa: E402

SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def cells(line):
    """(character, background) for each cell of a capture-pane -e line; the
    background None where it is the terminal's default."""
    out, bg, i = [], None, 0
    while i < len(line):
        m = SGR.match(line, i)
        if m:
            ps = [p for p in re.split("[;:]", m.group(1))] or ["0"]
            k = 0
            while k < len(ps):
                p = int(ps[k] or 0)
                if p == 0 or p == 49:
                    bg = None
                elif 40 <= p <= 47 or 100 <= p <= 107:
                    bg = p
                elif p in (38, 48):
                    # 38/48;5;n and 38/48;2;r;g;b take their arguments along
                    n = 2 if k + 1 < len(ps) and ps[k + 1] == "5" else 4
                    if p == 48:
                        bg = tuple(ps[k + 1:k + 1 + n])
                    k += n
                k += 1
            i = m.end()
            continue
        out.append((line[i], bg))
        i += 1
    return out


def holes(screen_e):
    """Rows with a cell of the default background between two coloured
    ones: where the window lost its colour."""
    bad = []
    for y, line in enumerate(screen_e.split("\n")):
        row = cells(line)
        coloured = [x for x, (_, bg) in enumerate(row) if bg is not None]
        if not coloured:
            continue
        for x in range(coloured[0], coloured[-1] + 1):
            if row[x][1] is None:
                bad.append((y + 1, x + 1))
                break
    return bad


def main():
    rc = cannot_run(__doc__)
    if rc is not None:
        return rc
    if shutil.which("screen") is None:
        print("GNU screen not found: skipped")
        return 77
    prog = os.environ.get('TL_PROG') or os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-terms-")
    with open(os.path.join(work, "t.dat"), "w") as f:
        for i in range(30):
            f.write(rec("Entry %d" % i, "text of entry %d" % i) + "\r\n")
    rcfile = os.path.join(work, "screenrc")
    with open(rcfile, "w") as f:
        f.write("startup_message off\n")   # and nothing else: defbce off
    pane = TmuxPane("tl-terms", work,
                    "env TERM=xterm-256color SCREENDIR=%s/s screen -c %s" % (work, rcfile))

    def checks():
        pane.line("PS1='$ '; echo TERM=$TERM")
        pane.wait_for("TERM=screen")
        # The entry screen gives its windows (screen.xterm-256color here),
        # and the plain one.
        for term in ("", "TERM=screen"):
            pane.line("clear; env %s %s -T ./t.dat" % (term, prog))
            pane.wait_for("Entry 1")
            pane.settle()
            shown = pane.tmux("capture-pane", "-p", "-e", "-t", "0")
            coloured_rows = sum(1 for l in shown.split("\n") if any(bg for _, bg in cells(l)))
            assert coloured_rows >= 10, "the window is not drawn (%s):\n%s" % (term, pane.screen())
            bad = holes(shown)
            assert not bad, "%s: blanks in the default background under screen at %s:\n%r" % (
                term, bad[:5], shown)
            # screen has no alternate screen unless told (altscreen on): the
            # window stays where it was drawn, as any full-screen program's does.
            pane.send("Escape")
            pane.wait_for("Normal Termination")
        pane.line("exit")

    return run_checks(pane, work, checks)


if __name__ == "__main__":
    sys.exit(main())
