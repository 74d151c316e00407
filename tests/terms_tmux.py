"""The window in real terminals that differ from tmux: GNU screen with its
defaults (no bce) inside a tmux pane, where capture-pane shows what screen
drew, colours too. Every blank of the window must show the window's
background: a blank erased rather than printed shows screen's default. A
window over entries holding an emoji sequence, a flag and characters with
selectors keeps its edges in line, in screen and in tmux, in test mode and
resident, and the resident copy gives screen back as it was. The clipboard
reaches the terminal outside screen, and outside tmux.

Usage: terms_tmux.py BUILD_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxpane import TmuxPane, cannot_run, resident, run_checks, rec  # noqa: E402

SGR = re.compile(r"\x1b\[([0-9;:]*)m")

# The shell screen, tmux and the resident copy start: one without start-up
# files, whose prompt is ours and comes at once. The user's own may take
# seconds on a busy machine, longer than any wait here.
SHELL_ENV = "SHELL=/bin/sh PS1='$ '"


def window(pane, command, shown):
    """Runs command after a clear, and waits for its window. GNU screen
    keeps the last window and its end drawn until the clear: they must go
    first, or the last run passes for this one and keys reach the shell."""
    pane.line("clear; " + command)
    pane.wait_gone("Normal Termination")
    return pane.wait_for(shown)


def prompted(pane, capture=None):
    """Waits for the shell's prompt on the last row written: typing before
    it meets no line editor yet."""
    capture = capture or pane.screen
    rows = lambda: [r for r in capture().split("\n") if r.strip()]
    end = time.time() + 10
    while time.time() < end and not any(r.rstrip() == "$" for r in rows()):
        time.sleep(0.05)
    assert any(r.rstrip() == "$" for r in rows()), "no prompt:\n%s" % capture()


def cells(line):
    """(character, background) for each cell of a capture-pane -e line; the
    background None where it is the terminal's default."""
    out, bg, i, joined = [], None, 0, False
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
        ch = line[i]
        i += 1
        # Cells as tmux counts them: a joiner takes what follows into the
        # cell before; marks and selectors have no cell; wide ones two.
        if out and (joined or unicodedata.combining(ch) or ch in "\u200d\ufe0e\ufe0f"):
            joined = ch == "\u200d"
            continue
        joined = False
        out.append((ch, bg))
        if unicodedata.east_asian_width(ch) in "WF":
            out.append(("", bg))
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


CLUSTERS = [
    rec("Family \U0001F468\u200d\U0001F469\u200d\U0001F467 x", "the family"),
    rec("Flag \U0001F1EB\U0001F1F7 x", "a flag"),
    rec("Heart \u2764\ufe0f x", "a heart"),
    rec("Umbrella \u2614\ufe0e x", "an umbrella"),
]


def edges(screen_e):
    """(first, last) coloured column of every row that has colour."""
    out = []
    for line in screen_e.split("\n"):
        row = cells(line)
        coloured = [x for x, (_, bg) in enumerate(row) if bg is not None]
        if coloured:
            out.append((coloured[0], coloured[-1]))
    return out


def check_aligned(pane, prog, what, capture=None):
    """The window over entries with clusters terminals disagree on: every
    row of it begins and ends in the same columns, when drawn and after the
    bar moved onto the family and past it. GNU screen keeps a picture of its
    own at its own widths and moves the cursor of the terminal outside
    relative to it: the rows after such a cluster are where that shows."""
    window(pane, "%s -T ./c.dat" % prog, "Umbrella")
    pane.settle()
    for keys in ((), ("Down", "Down", "Down"), ("Down",)):
        if keys:
            pane.send(*keys)
            pane.settle()
        shown = capture() if capture else pane.tmux("capture-pane", "-p", "-e", "-t", "0")
        e = edges(shown)
        assert len(e) >= 6, "%s: no window:\n%s" % (what, pane.screen())
        assert len(set(e)) == 1, "%s: rows of the window shifted after %r: %r\n%s" % (
            what, keys, e, pane.screen())
    pane.send("Escape")
    pane.wait_for("Normal Termination")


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
    with open(os.path.join(work, "c.dat"), "w", encoding="utf-8") as f:
        for i in range(3):
            f.write(rec("Entry %d" % i, "text") + "\r\n")
        for line in CLUSTERS:
            f.write(line + "\r\n")
    rcfile = os.path.join(work, "screenrc")
    with open(rcfile, "w") as f:
        f.write("startup_message off\n")   # and nothing else: defbce off
    pane = TmuxPane("tl-terms", work,
                    "env TERM=xterm-256color %s SCREENDIR=%s/s screen -c %s" % (SHELL_ENV, work, rcfile))

    def checks():
        prompted(pane)
        pane.line("PS1='$ '; echo TERM=$TERM")
        pane.wait_for("TERM=screen")
        # The entry screen gives its windows (screen.xterm-256color here),
        # and the plain one.
        for term in ("", "TERM=screen"):
            window(pane, "env %s %s -T ./t.dat" % (term, prog), "Entry 1")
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
        check_aligned(pane, prog, "GNU screen")
        # A chosen entry reaches the clipboard of the terminal outside
        # screen: here tmux, which takes OSC 52 into its buffer.
        pane.tmux("set", "-g", "set-clipboard", "on")
        # (TMUX is left out: screen runs in tmux's pane only to be seen.)
        window(pane, "env -u TMUX %s -T ./t.dat" % prog, "Entry 1")
        pane.send("Down", "Down")
        pane.settle()
        pane.send("Enter")
        pane.wait_for("Normal Termination")
        buf = pane.tmux("show-buffer", check=False)
        assert buf == "text of entry 2", "the terminal outside screen got %r" % buf
        resident_in_screen(pane, prog)
        pane.line("exit")

    rc = run_checks(pane, work, checks)
    return rc or tmux_in_tmux(prog) or resident_in_tmux(prog)


def resident_in_screen(pane, prog):
    """Resident under GNU screen, over the clusters as cat left them: the
    window's rows keep their edges, the family's too, and when it closes
    the screen is as it was."""
    pane.line("clear")
    resident(pane, "env -u TMUX %s ./c.dat; echo status=$?" % prog)
    pane.line("clear; cat c.dat")
    pane.wait_for("an umbrella")
    before = pane.settle()
    pane.send("M-A")
    pane.wait_for("Typelark 1.20")
    pane.settle()
    for keys in ((), ("Down", "Down", "Down")):
        if keys:
            pane.send(*keys)
            pane.settle()
        e = edges(pane.tmux("capture-pane", "-p", "-e", "-t", "0"))
        assert len(e) >= 6 and len(set(e[:-1])) == 1, "resident under screen: rows shifted after %r: %r\n%s" % (
            keys, e, pane.screen())
    pane.send("Escape")
    after = pane.wait_gone("Typelark 1.20")
    assert after == before, "resident under screen: the screen came back otherwise:\n%s\n---\n%s" % (
        before, after)
    pane.line("exit")
    pane.wait_for("status=0")


def write_clusters(work):
    with open(os.path.join(work, "c.dat"), "w", encoding="utf-8") as f:
        for i in range(3):
            f.write(rec("Entry %d" % i, "text") + "\r\n")
        for line in CLUSTERS:
            f.write(line + "\r\n")


def resident_in_tmux(prog):
    """Resident, the kit asks at its start how wide tmux draws the clusters
    terminals disagree on: tmux 3.3a draws the heart with selector 16 in one
    column, so the window shows it with no gap after it, and its rows keep
    their edges."""
    work = tempfile.mkdtemp(prefix="tl-terms-")
    write_clusters(work)
    pane = TmuxPane("tl-terms-res", work, "env -u TMUX TERM=xterm-256color %s %s ./c.dat" % (SHELL_ENV, prog))

    def checks():
        pane.wait_for("Using hotkey")
        prompted(pane)
        pane.send("M-A")
        pane.wait_for("Umbrella")
        shown = pane.settle()
        assert "Heart \u2764\ufe0f x " in shown, "the heart counted otherwise than tmux draws it:\n%s" % shown
        # The rows of entries, the clusters' among them.
        lines = pane.tmux("capture-pane", "-p", "-e", "-t", "0").split("\n")
        e = edges("\n".join(l for l in lines if any(w in l for w in ("Entry", "Fami", "Flag", "Heart", "Umbr"))))
        assert len(e) == 7 and len(set(e)) == 1, "rows of the window shifted: %r\n%s" % (e, shown)
        pane.send("Escape")
        pane.wait_gone("Umbrella")
        pane.line("exit")

    return run_checks(pane, work, checks)


def tmux_in_tmux(prog):
    """Inside tmux a chosen entry goes to tmux's buffer and on to the
    clipboard of the terminal tmux runs in: here another tmux."""
    work = tempfile.mkdtemp(prefix="tl-terms-")
    with open(os.path.join(work, "t.dat"), "w") as f:
        f.write(rec("Entry 0", "text of entry 0") + "\r\n" + rec("Entry 1", "text of entry 1") + "\r\n")
    inner = "tl-terms-inner-%d" % os.getpid()
    outer = TmuxPane("tl-terms-outer", work,
                     "env -u TMUX TERM=xterm-256color %s tmux -L %s -f /dev/null new-session /bin/sh"
                     % (SHELL_ENV, inner))
    outer.tmux("set", "-g", "set-clipboard", "on")

    def inner_tmux(*args, check=True):
        return subprocess.run(["tmux", "-L", inner, *args], check=check, capture_output=True,
                              text=True).stdout

    with open(os.path.join(work, "c.dat"), "w", encoding="utf-8") as f:
        for i in range(3):
            f.write(rec("Entry %d" % i, "text") + "\r\n")
        for line in CLUSTERS:
            f.write(line + "\r\n")

    def checks():
        # The inner tmux's shell is up: its status line alone comes first.
        prompted(outer, lambda: inner_tmux("capture-pane", "-p", check=False))
        outer.line("PS1='$ '")
        # The tmux typelark draws on, as it has the screen.
        check_aligned(outer, prog, "tmux", capture=lambda: inner_tmux("capture-pane", "-p", "-e"))
        window(outer, "%s -T ./t.dat" % prog, "Entry 1")
        outer.send("Down")
        outer.settle()
        outer.send("Enter")
        outer.wait_for("Normal Termination")
        outer.wait_until(lambda s: outer.tmux("show-buffer", check=False) != "")
        assert inner_tmux("show-buffer", check=False) == "text of entry 1", "tmux's own buffer"
        got = outer.tmux("show-buffer", check=False)
        assert got == "text of entry 1", "the terminal outside tmux got %r" % got

    try:
        return run_checks(outer, work, checks)
    finally:
        sock = inner_tmux("display-message", "-p", "#{socket_path}", check=False).strip()
        inner_tmux("kill-server", check=False)
        if sock and os.path.exists(sock):
            os.remove(sock)


if __name__ == "__main__":
    sys.exit(main())
