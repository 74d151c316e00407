#!/usr/bin/env python3
"""Filtering as a user meets it, in tmux.

Test mode with -F in an 80 x 25 pane and, with a window of 180 x 40, in a
200 x 50 pane: a query narrows the list to the entries that match, the
footer ends in matches/total, and the matched characters (read with
capture-pane -e) are in the marking colour while the rest of the row is
not; Enter types the selected match. Then the shell key of bash, which
starts filtering: a query and Enter put the entry into the command line;
and resident over sh: the hotkey, Tab, a query, and Enter types the match.
Exits 77 (skipped) without tmux.

usage: filter_tmux.py BUILD_DIR
"""
import os
import re
import sys
import tempfile
import time

from tmuxpane import TmuxPane, cannot_run, check, rec, run_checks
from popup_tmux import sgr

PROMPT = "$ "
ENTRIES = [
    rec("Address", "1 Main Street^M"),
    rec("git checkout", "git checkout -b "),
    rec("logcollector", "tail -f /var/log/collector"),
    rec("Café", "Café de Flore"),
    rec("git commit", "git commit -m "),
]
# The window's colours: list text 15 (white) on 4 (red); PC 14, the mark, is
# ANSI bright yellow.
ANSI_WHITE, ANSI_MARK = 15, 11


class Pane(TmuxPane):
    def __init__(self, workdir, cols, rows, command):
        super().__init__("tl-filter", workdir, command, cols, rows)
        self.cols, self.nrows = cols, rows

    def foregrounds(self):
        """Per row, per column: the foreground as an ANSI index (None for
        the default)."""
        out = []
        fg = bg = None
        text = self.tmux("capture-pane", "-p", "-e", "-t", "0")
        for raw in (text.split("\n") + [""] * self.nrows)[:self.nrows]:
            cells, i = [], 0
            while i < len(raw):
                m = re.match(r"\x1b\[([0-9;:]*)m", raw[i:])
                if m:
                    fg, bg = sgr(m.group(1), fg, bg)
                    i += m.end()
                    continue
                cells.append(fg)
                i += 1
            out.append(cells + [None] * (self.cols - len(cells)))
        return out


def marks_and_count(pane, left, right, bottom, query, count, rows_marked):
    """Types the query; the footer ends in count, and on each list row named
    in rows_marked (entry name -> marked columns of the line) exactly those
    columns are in the marking colour."""
    for ch in query:
        pane.send("-l", ch)
    foot = None
    end = time.time() + 10
    while time.time() < end:
        rows = pane.rows()
        foot = rows[bottom - 1][left:right - 1].rstrip()
        if foot.endswith(" " + count) and ("> " + query) in rows[pane.top - 1]:
            break
        time.sleep(0.05)
    check(foot is not None and foot.endswith(" " + count),
          "the footer does not end in %s: %r" % (count, foot), pane.screen())
    check(("> " + query) in pane.rows()[pane.top - 1], "the header is not the query field", pane.screen())
    pane.settle()
    rows = pane.rows()
    fgs = pane.foregrounds()
    for name, cols in rows_marked.items():
        at = next((r for r in range(pane.top, bottom - 1) if rows[r][left:].startswith(name)), None)
        check(at is not None, "no row shows %s" % name, pane.screen())
        # The bar's row has other colours; only rows off the bar are read.
        line = [fgs[at][left + c] for c in range(len(name))]
        want = [ANSI_MARK if c in cols else ANSI_WHITE for c in range(len(name))]
        check(line == want, "%s with %r: colours %r, wanted %r" % (name, query, line, want), pane.screen())


def test_mode(prog, work, data, cols, rows, window):
    wl, wt, wr, wb = window
    pane = Pane(work, cols, rows, "env PS1='%s' sh" % PROMPT)
    pane.top = wt
    try:
        time.sleep(0.3)
        pane.line("clear; %s %s -T -F -W=%d,%d,%d,%d; echo rc=$?" % (prog, data, wl, wt, wr, wb))
        pane.wait_for(" 5/5")
        # "git": both git entries, marked in their names (the second is off
        # the bar), ties in the file's order; and logcollector, whose g, the
        # i of "tail" and a t after it make the letters in order.
        marks_and_count(pane, wl, wr, wb, "git", "3/5", {"git commit": {0, 1, 2}})
        listed = [r[wl:wl + 12] for r in pane.rows()[wt:wt + 2]]
        check(listed == ["git checkout", "git commit  "], "the matches are not in order: %r" % listed,
              pane.screen())
        pane.send("C-y")
        pane.wait_for(" 5/5")
        # No accent in the query: it finds Café.
        marks_and_count(pane, wl, wr, wb, "'cafe", "1/5", {})
        pane.send("BSpace")
        pane.send("-l", "X")
        pane.wait_for(" 0/5")
        pane.send("C-y")
        marks_and_count(pane, wl, wr, wb, "tail", "1/5", {})
        pane.send("Enter")
        s = pane.wait_for("rc=0")
        check(re.search(r"\ntail -f /var/log/collector\n?rc=0", s), "Enter did not type the match", s)
    finally:
        pane.close()


def cafe_marks(prog, work, data):
    """The accented letter is marked: the row off the bar, under Up."""
    pane = Pane(work, 80, 25, "env PS1='%s' sh" % PROMPT)
    pane.top = 5
    try:
        time.sleep(0.3)
        pane.line("clear; %s %s -T -F; echo rc=$?" % (prog, data))
        pane.wait_for(" 5/5")
        marks_and_count(pane, 5, 75, 20, "é", "1/5", {})
        fgs = pane.foregrounds()
        rows = pane.rows()
        at = next(r for r in range(5, 19) if rows[r][5:].startswith("Caf"))
        # On the bar: the mark's colour still differs from the row's text.
        check(fgs[at][5 + 3] != fgs[at][5 + 2], "é is not marked", pane.screen())
        # Esc empties the query, Esc leaves the filter, Esc closes; apart,
        # or two of them read as Alt-Esc.
        pane.send("Escape")
        pane.wait_for(" 5/5")
        check("> " in pane.rows()[4], "the prompt is not on the header", pane.screen())
        time.sleep(0.3)
        pane.send("Escape")
        pane.wait_gone(" 5/5")
        time.sleep(0.3)
        pane.send("Escape")
        pane.wait_for("rc=0")
    finally:
        pane.close()


def shell_key(prog, work, data):
    env = "env -i HOME=%s TERM=screen PATH=%s LANG=C.UTF-8 TYPELARK_FILE=%s PS1='b$ '" % (
        work, os.environ.get("PATH", "/usr/bin:/bin"), data)
    pane = Pane(work, 80, 25, "%s bash --norc --noprofile" % env)
    try:
        pane.wait_for("b$")
        pane.line('eval "$(%s --shell bash)"' % prog)
        pane.line("clear")
        time.sleep(0.3)
        pane.send("M-A")
        pane.wait_for(" 5/5")
        pane.send("-l", "comm")
        pane.wait_for(" 1/5")
        pane.send("Enter")
        s = pane.wait_for("b$ git commit -m")
        check("b$ git commit -m \n" in s + "\n" or "b$ git commit -m" in s, "the entry is not in the line", s)
    finally:
        pane.close()


def resident(prog, work, data):
    """Resident over sh: the hotkey, Tab, a query; Enter types the match
    into the shell's line."""
    pane = Pane(work, 80, 25, "env PS1='%s' SHELL=/bin/sh sh" % PROMPT)
    try:
        time.sleep(0.3)
        pane.line("%s %s" % (prog, data))
        pane.wait_for("Using hotkey")
        time.sleep(0.5)
        pane.send("M-A")
        pane.wait_for("Typelark 1.20")
        pane.send("Tab")
        pane.wait_for(" 5/5")
        pane.send("-l", "comm")
        pane.wait_for(" 1/5")
        pane.send("Enter")
        s = pane.wait_for(PROMPT + "git commit -m")
        check("> comm" not in pane.settle(), "the window stayed", s)
        pane.send("C-u")
        pane.line("exit")
    finally:
        pane.close()


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-filter-tmux-")
    data = os.path.join(work, "f.dat")
    with open(data, "w", encoding="utf-8", newline="") as f:
        f.write("".join(e + "\r\n" for e in ENTRIES))

    class Nothing:
        def close(self):
            pass

    def checks():
        test_mode(prog, work, data, 80, 25, (5, 5, 75, 20))
        test_mode(prog, work, data, 200, 50, (10, 5, 190, 45))
        cafe_marks(prog, work, data)
        shell_key(prog, work, data)
        resident(prog, work, data)

    return run_checks(Nothing(), work, checks)


if __name__ == "__main__":
    sys.exit(main())
