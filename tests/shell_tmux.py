#!/usr/bin/env python3
"""The picker and the shell bindings as a user meets them, in tmux panes of
80 x 25.

The picker: typelark --print f.dat > x.bin in sh, f.dat in $XDG_DATA_HOME/typelark; Enter on an entry that holds
^M and UTF-8 leaves its text in x, the ^M as a line end, and status 0; Esc
gives status 1 and nothing; a missing file gives 255, nothing on standard
output and the message on standard error; the screen from before comes
back, with nothing else printed.

The bindings, in the real bash, zsh and fish, with the default key and with
TYPELARK_KEY=F5: a half-typed line, the cursor moved into it, the key, an
entry chosen: the text is in the line at the cursor, the line has not run,
the prompt is whole; Esc in the window changes nothing; the cursor is after
the text, and Enter then runs the line with it; a missing data file leaves
its message above the line, drawn again whole below it. In bash, --add with
--name saves an entry at once; in each shell the save key (Alt+Shift+S) saves
the line being edited after asking its name in the entry form, says so above
the line and leaves the line as it was; Esc there saves nothing. Exits 77 (skipped) when tmux is missing.

usage: shell_tmux.py BUILD_DIR
"""
import os
import shutil
import sys
import tempfile
import time

from tmuxpane import TmuxPane, check, rec

SKIP = 77
TITLE = "Typelark 1.20"


ENTRIES = [
    rec("Alpha", "one^Mtwo"),
    rec("Naive", "naïve ☺^M"),
    rec("Zed", "zed"),
]


class Pane(TmuxPane):
    def __init__(self, name, workdir, command):
        self.workdir = workdir
        super().__init__(name, workdir, command)


def settle(pane, ok, timeout=10.0):
    """The screen once ok(screen) holds, or as it is after the timeout: a
    loaded machine may take a while to draw what is tested."""
    end = time.time() + timeout
    while True:
        s = pane.screen()
        if ok(s) or time.time() > end:
            return s
        time.sleep(0.05)


def started(pane, shell, prompt):
    """Waits for the shell's first prompt: typing before it may meet the
    terminal's own echo instead of the line editor. fish is given the
    prompt of the test there."""
    if shell == "fish":
        s = pane.wait_until(lambda s: s.strip() != "")
        check(s.strip() != "", "fish drew no prompt", s)
        # The line itself shows the prompt's text: only the clear tells.
        pane.line("function fish_prompt; echo -n 'f> '; end; clear")
        cleared(pane, prompt)
    else:
        pane.wait_for(prompt.rstrip())


def cleared(pane, prompt):
    """After a clear: the screen once it holds the prompt alone, the line
    editor reading again."""
    s = pane.wait_until(lambda s: s.strip() == prompt.strip())
    check(s.strip() == prompt.strip(), "the screen was not cleared to the prompt", s)


def run_and_clear(pane, prompt, command):
    """Runs command, then clear, and waits for the fresh prompt. The
    command is seen on the line first, so a prompt alone from before it
    never passes for the one after the clear."""
    pane.send("-l", command)
    s = pane.wait_until(lambda s: s.strip() != prompt.strip())
    check(s.strip() != prompt.strip(), "the line does not show %r" % command, s)
    pane.send("Enter")
    pane.line("clear")
    cleared(pane, prompt)


def typed(pane, text, prompt):
    """Types text into the line and waits until the line shows it."""
    pane.send("-l", text)
    s = pane.wait_until(lambda s: (prompt + text) in s)
    check((prompt + text) in s, "the line does not show %r" % text, s)


def picker(prog, work):
    # A bare name is found in the user's data folder.
    pane = Pane("tl-print", work, "env PS1='tl$ ' XDG_DATA_HOME=%s sh" % os.path.join(work, "xdg"))
    try:
        pane.wait_for("tl$")
        pane.line("echo before-the-picker")
        pane.wait_for("before-the-picker\ntl$")
        # The status is shown once the text is in x.bin.
        # Straight into a file: a command substitution would drop the line end.
        pane.line("%s --print f.dat > x.bin; echo \"rc=$?\"" % prog)
        s = pane.wait_for(TITLE)
        check("before-the-picker" not in s, "the window is not on the alternate screen", s)
        # Type-ahead to the entry: one byte, never an escape sequence that
        # a loaded machine could deliver in pieces.
        pane.send("-l", "N")
        pane.send("Enter")
        s = pane.wait_for("rc=0")
        check("before-the-picker" in s, "the screen from before did not come back", s)
        check("Normal Termination" not in s, "the picker printed more than the text", s)
        got = open(os.path.join(work, "x.bin"), "rb").read()
        check(got == "naïve ☺\n".encode(), "the chosen text is %r" % got)

        pane.line("clear; x=$(%s --print f.dat); echo \"es\"\"c: rc=$? len=${#x}\"" % prog)
        # The picker starts filtering, its count shown: the first Esc leaves
        # the filter, the second the picker. The second goes once the first
        # has been taken, or the two would be read together as Alt-Esc.
        pane.wait_for(" 3/3")
        pane.send("Escape")
        pane.wait_gone(" 3/3")
        pane.send("Escape")
        # Quotes split the marker, so the command line never matches it.
        s = pane.wait_for("esc: rc")
        check("esc: rc=1 len=0" in s, "Esc did not give status 1 and nothing", s)

        pane.line("clear; x=$(%s --print nosuch.dat 2>err.txt); echo \"miss\"\"ing: rc=$? len=${#x}\"" % prog)
        s = pane.wait_for("missing: rc")
        check("missing: rc=255 len=0" in s, "a missing file did not give 255 and nothing", s)
        err = open(os.path.join(work, "err.txt")).read()
        check("Unable to open" in err and "nosuch.dat" in err, "the message is not on standard error: %r" % err)

        # An entry chosen whose answer is empty: chosen all the same, so 0
        # and nothing written.
        with open(os.path.join(work, "q.dat"), "w") as f:
            f.write(rec("Quiz", "{{word}}") + "\r\n" + rec("Other", "x") + "\r\n")
        pane.line("clear; %s --print ./q.dat > q.bin; echo \"emp\"\"ty: rc=$?\"" % prog)
        pane.wait_for("Quiz")
        pane.send("-l", "Q")
        pane.send("Enter")
        pane.wait_for("word:")
        pane.send("Enter")
        s = pane.wait_for("empty: rc")
        got = open(os.path.join(work, "q.bin"), "rb").read()
        check("empty: rc=0" in s and got == b"", "an empty answer did not give 0 and nothing: %r" % got, s)

        # The output cannot be written: 255 and why, never the status of a
        # text that reached nobody.
        pane.line("clear; %s --print ./q.dat > /dev/full 2>err.txt; echo \"fu\"\"ll: rc=$?\"" % prog)
        pane.wait_for("Quiz")
        pane.send("-l", "O")
        pane.send("Enter")
        s = pane.wait_for("full: rc")
        err = open(os.path.join(work, "err.txt")).read()
        check("full: rc=255" in s, "a full output did not give 255", s)
        check(err == "typelark: cannot write to standard output: No space left on device\n",
              "the message for a full output is %r" % err)
    finally:
        pane.close()


# How each shell is started bare and given the snippet.
SHELLS = {
    "bash": ("bash --norc --noprofile", "PS1='b$ '", 'eval "$(%s --shell bash)"', "b$ "),
    "zsh": ("zsh -f", "PS1='z%% '", 'eval "$(%s --shell zsh)"', "z% "),
    "fish": ("fish -N", "", "%s --shell fish | source", "f> "),
}


def binding(shell, prog, work, data, key):
    start, ps1, load, prompt = SHELLS[shell]
    if not shutil.which(start.split()[0]):
        raise AssertionError("%s is missing (tools/setup.sh installs it)" % shell)
    env = "env -i HOME=%s TERM=screen PATH=%s LANG=C.UTF-8 TYPELARK_FILE=%s %s" % (
        work, os.environ.get("PATH", "/usr/bin:/bin"), data, ps1)
    if key:
        env += " TYPELARK_KEY=%s" % key
    pane = Pane("tl-shell-%s" % shell, work, "%s %s" % (env, start))
    what = "%s with %s" % (shell, key or "the default key")
    try:
        started(pane, shell, prompt)
        run_and_clear(pane, prompt, load % prog)
        typed(pane, "echo :: end", prompt)
        for _ in range(5):
            pane.send("Left")

        pane.send(key or "M-A")
        # The first Esc leaves the filter the picker starts in; the second,
        # sent once the first has been taken, the picker.
        pane.wait_for(" 3/3")
        pane.send("Escape")
        pane.wait_gone(" 3/3")
        pane.send("Escape")
        pane.wait_gone(TITLE)
        # Whatever Esc might have done has been drawn by the time the shell
        # echoes a key typed after it; the key is taken back at once.
        pane.send("-l", "#")
        s = settle(pane, lambda s: "#" in s)
        pane.send("BSpace")
        check(prompt + "echo :#: end" in s, "%s: Esc changed the line or the cursor" % what, s)

        pane.send(key or "M-A")
        pane.wait_for(TITLE)
        pane.send("-l", "N")
        pane.send("Enter")
        pane.wait_gone(TITLE)
        # The shell draws the line again after the window: the whole of it.
        s = settle(pane, lambda s: s.split("\n")[0] == prompt + "echo :naïve ☺: end")
        first = s.split("\n")[0]
        check(first == prompt + "echo :naïve ☺: end", "%s: the text is not in the line at the cursor, "
              "or the prompt is not whole: %r" % (what, first), s)
        check(":naïve ☺: end\n" not in s.split("\n", 1)[1], "%s: the line ran by itself" % what, s)
        # The cursor is after the text, and the line runs with it.
        pane.send("-l", "+")
        pane.send("Enter")
        pane.wait_for("\n:naïve ☺+: end\n")

        # A file that cannot be opened: the message stays above the line,
        # and the line is drawn again, whole, below it.
        missing = os.path.join(work, "missing.dat")
        run_and_clear(pane, prompt,
                      ("set -x TYPELARK_FILE %s" if shell == "fish" else "export TYPELARK_FILE=%s") % missing)
        typed(pane, "echo zz", prompt)
        pane.send(key or "M-A")
        pane.wait_for("Unable to open")
        s = settle(pane, lambda s: s.count("echo zz") >= 2)
        rows = s.split("\n")
        at = next(i for i, r in enumerate(rows) if "Unable to open" in r)
        check(any(r == prompt + "echo zz" for r in rows[at + 1:]),
              "%s: after the message the line is not whole below it" % what, s)
    finally:
        pane.close()


def saving(prog, work, shell):
    """--add in bash, and the save key in each shell: the command line being
    edited becomes an entry, its name asked in the entry form; what --add
    says stands above the line, which stays as it was."""
    start, ps1, load, prompt = SHELLS[shell]
    folder = os.path.join(work, "xdg", "typelark")
    saved = os.path.join(folder, "saved-%s.dat" % shell)
    if os.path.exists(saved):
        os.remove(saved)
    env = "env -i HOME=%s TERM=screen PATH=%s LANG=C.UTF-8 XDG_DATA_HOME=%s TYPELARK_FILE=%s %s" % (
        work, os.environ.get("PATH", "/usr/bin:/bin"), os.path.join(work, "xdg"), os.path.basename(saved), ps1)
    pane = Pane("tl-shell-save-%s" % shell, work, "%s %s" % (env, start))
    try:
        started(pane, shell, prompt)
        before = b""
        if shell == "bash":
            # From the command line, named there: nothing asked.
            pane.line("%s --add --name 'Greet' 'echo hello^world'; echo \"ad\"\"d=$?\"" % prog)
            s = pane.wait_for("add=")
            check("add=0" in s and '"Greet" saved in ' + saved in s.replace("\n", ""), "--add --name did not save", s)
            with open(saved, "rb") as f:
                before = f.read()
            check(before == (rec("Greet", "echo hello^^world") + "\n").encode(), "--add wrote %r" % before)

        run_and_clear(pane, prompt, load % prog)
        typed(pane, "ls -l /tmp | head -3", prompt)
        pane.send("M-S")
        s = pane.wait_for("Name:")
        check("ls -l /tmp | head -3" in s and saved[:30] in s, "%s: the form holds the line and names the file" % shell, s)
        pane.send("-l", "Temp files")
        pane.send("Enter")   # to the text field
        pane.send("Enter")   # saved
        s = settle(pane, lambda s: "saved in" in s and s.count("ls -l /tmp | head -3") >= 2)
        # The message may wrap at the pane's edge.
        check('"Temp files" saved in ' + saved in s.replace("\n", ""),
              "%s: the save key did not say where it saved" % shell, s)
        with open(saved, "rb") as f:
            got = f.read()
        check(got == before + (rec("Temp files", "ls -l /tmp | head -3") + "\n").encode(),
              "%s: the save key wrote %r" % (shell, got))
        rows = [r for r in s.split("\n") if r.strip()]
        check(rows[-1] == prompt + "ls -l /tmp | head -3", "%s: the line is not as it was after saving" % shell, s)
        # bash takes the line away while the key's command runs; every shell
        # draws it again whole below what was said.
        at = next(i for i, r in enumerate(rows) if "saved in" in r)
        check(rows[at].startswith("typelark:") and rows[at - 1:at] in ([], [prompt + "ls -l /tmp | head -3"]),
              "%s: the message is not on a line of its own above the line" % shell, s)

        # Esc in the form saves nothing.
        pane.send("M-S")
        pane.wait_for("Name:")
        pane.send("Escape")
        s = settle(pane, lambda s: "nothing saved" in s)
        check("nothing saved" in s, "%s: Esc did not say that nothing was saved" % shell, s)
        with open(saved, "rb") as f:
            check(f.read() == got, "%s: Esc changed the file" % shell)
    finally:
        pane.close()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if not shutil.which("tmux"):
        print("tmux is missing; skipped")
        sys.exit(SKIP)
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-shell-")
    try:
        os.makedirs(os.path.join(work, "xdg", "typelark"))
        data = os.path.join(work, "xdg", "typelark", "f.dat")
        with open(data, "w", encoding="utf-8", newline="") as f:
            f.write("".join(e + "\r\n" for e in ENTRIES))
        picker(prog, work)
        failures = []
        for shell in SHELLS:
            try:
                saving(prog, work, shell)
            except AssertionError as e:
                failures.append(str(e))
        for shell in SHELLS:
            for key in (None, "F5"):
                try:
                    binding(shell, prog, work, data, key)
                except AssertionError as e:
                    failures.append(str(e))
        if failures:
            raise AssertionError("\n\n".join(failures))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
