#!/usr/bin/env python3
"""typelark's start-up on a real terminal: a tmux pane of 80 x 25 running sh.

Checks what a user sees: the usage text; the key prompt of -K, a key sent to
it and the banner naming that key; and that the terminal comes back as it
was (stty -a unchanged, nothing of the key left for the shell, the shell
still answering). Exits 77 (skipped) when tmux is missing.

usage: startup_tmux.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from tmuxpane import TmuxPane, check

SKIP = 77
PROMPT = "tl$ "


class Pane(TmuxPane):
    def __init__(self, workdir):
        super().__init__("tl-startup", workdir, "env PS1='%s' sh" % PROMPT)

    def wait_raw(self, timeout=10.0):
        """Waits until the program has its terminal raw: keys sent while the
        prompt is up but the line is still cooked would be echoed or lost."""
        tty = self.tmux("display-message", "-p", "-t", "0", "#{pane_tty}").strip()
        end = time.time() + timeout
        while time.time() < end:
            flags = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True).stdout.split()
            if "-icanon" in flags and "-isig" in flags:
                return
            time.sleep(0.05)
        raise AssertionError("the terminal never became raw; screen:\n" + self.screen())

    def clear(self):
        """Clears the screen and waits until only the prompt is left, so that
        the next run's texts are looked for on its own screen."""
        self.line("clear")
        end = time.time() + 10
        while [r for r in self.screen().split("\n") if r.strip()] != [PROMPT.rstrip()]:
            if time.time() > end:
                raise AssertionError("clear never left the prompt alone; screen:\n" + self.screen())
            time.sleep(0.05)



# What send-keys sends, and how the banner names it, or what the refusal
# says. A key of several bytes must reach the program whole, and none of its
# bytes the shell; Ctrl-C in raw mode is a key, not a signal, and ends the
# question with the hotkey unchanged.
BANNER = "  Using hotkey scancode: "
KEY_CASES = [
    (["F1"], BANNER + "/K=0,59  [F1]\n"),
    (["-H", "1b", "41"], BANNER + "/K=10,30  [Alt-Left-Shift-A]\n"),
    (["C-F5"], BANNER + "/K=4,98  [Ctrl-F5]\n"),
    (["S-F5"], BANNER + "/K=2,88  [Left-Shift-F5]\n"),
    (["C-c"], "the hotkey stays Alt-Left-Shift-A"),
    (["x"], "x cannot be the hotkey"),
    (["Enter"], "Ent cannot be the hotkey"),
    (["M-Up"], BANNER + "/K=8,152  [Alt-Up]\n"),
]


def usage_shows(pane, prog):
    pane.clear()
    pane.line("%s; echo rc=$?" % prog)
    s = pane.wait_for("\nrc=0")
    for want in ("typelark [data-file] [-T] [-F] [-K[=nn,nn]] [-W=l,t,r,b] [-Xn] [-R]",
                 "data-file  Specify path to data file.",
                 "   -K      Set user defined hotkey. Prompt for keypress, or use scan codes.",
                 "   -R      Remove resident copy."):
        check(want in s, "usage line missing: %r" % want, s)


def hostile_name_shown(pane, prog):
    """A file name holding escape sequences (a title change, a screen clear,
    C1 CSI) is shown in caret and \\x form; the pane's title and text stay."""
    pane.clear()
    pane.line("echo before")
    title = pane.tmux("display-message", "-p", "-t", "0", "#{pane_title}").strip()
    pane.line("%s \"$(printf '\\033]2;owned\\007\\033[2J\\302\\233Hx.txt')\" 2>&1; echo rc=$?" % prog)
    s = pane.wait_for("\nrc=255")
    check("^[]2;owned^G^[[2J\\xC2\\x9BHx.txt" in s, "the name is shown in caret and \\x form", s)
    check("before" in s, "nothing cleared the screen", s)
    now = pane.tmux("display-message", "-p", "-t", "0", "#{pane_title}").strip()
    check(now == title and "owned" not in now, "the pane's title is unchanged (%r)" % now, s)


def key_capture(pane, prog, keys, banner_part, rc):
    """Runs -K, sends keys at the prompt, checks the banner and the terminal."""
    pane.clear()
    pane.line("stty -a > before.txt")
    pane.line("%s -K ./phone.txt -T; echo rc=$?" % prog)
    pane.wait_for("Press desired popup key combination:")
    pane.wait_raw()
    pane.send(*keys)
    # Test mode may hold the terminal after the banner; Esc leaves it. The
    # banner is read once the run is over and the shell's screen is back.
    end = time.time() + 2
    while "\nrc=" not in pane.screen() and time.time() < end:
        time.sleep(0.05)
    if "\nrc=" not in pane.screen():
        pane.send("Escape")
    pane.wait_for("\nrc=")
    end = time.time() + 5
    while True:
        s = pane.screen()
        after = s[s.rindex("\nrc=") + 1:].splitlines()
        if (len(after) > 1 and after[1]) or time.time() > end:
            break
        time.sleep(0.05)
    check(banner_part in s, "the run does not say %r" % banner_part, s)
    check("\nrc=%d" % rc in s, "the run does not end with %d" % rc, s)
    check(len(after) > 1 and after[1] == PROMPT.rstrip(), "the shell's prompt is not clean after the run", s)
    pane.line('stty -a > after.txt; echo "stty-$(cmp -s before.txt after.txt && echo same || echo changed)"')
    s = pane.wait_for(("stty-same", "stty-changed"))
    check("stty-same" in s, "stty -a differs after the key capture", s)
    pane.line("echo answer-$((6*7))")
    pane.wait_for("answer-42")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("tmux") is None:
        print("tmux not installed: skipped")
        return SKIP
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-startup-tmux-")
    with open(os.path.join(work, "phone.txt"), "w") as f:
        f.write("Home                          12 Main Street\r\n")
    pane = Pane(work)
    try:
        pane.wait_for(PROMPT.rstrip())
        usage_shows(pane, prog)
        hostile_name_shown(pane, prog)
        for keys, said in KEY_CASES:
            key_capture(pane, prog, keys, said, 0 if said.startswith(BANNER) else 255)
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
