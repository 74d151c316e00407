#!/usr/bin/env python3
"""The resident kit as a user meets it: a tmux pane, a shell, the program
resident over it, the hotkey, release and restart, typing, and the end.

Each check prints one line; the script exits 1 on the first failure, 77
(skipped) without tmux."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Pane:
    count = 0
    def __init__(self, cols=80, rows=25, colorterm=None):
        # A server of its own for every pane: one that is still going away
        # must never be the one the next pane's first command reaches.
        Pane.count += 1
        self.sock = "tlkit%d-%d" % (os.getpid(), Pane.count)
        self.tmp = tempfile.mkdtemp(prefix="tlkit")
        env = dict(os.environ)
        for k in ("TMUX", "TYPELARK_SOCKET", "COLORTERM"):
            env.pop(k, None)
        if colorterm:
            env["COLORTERM"] = colorterm
        env["XDG_RUNTIME_DIR"] = self.tmp
        env["TERM"] = "xterm-256color"
        env["PS1"] = "outer$ "
        self.env = env
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows),
                  "env PS1='outer$ ' bash --norc --noprofile -i")
        self.tmux("set-option", "-g", "status", "off")
        self.wait_for(r"outer\$$")

    def tmux(self, *args, check=True):
        r = subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null", *args],
                           env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("tmux %s: %s" % (args, r.stderr))
        return r.stdout

    def keys(self, *k):
        self.tmux("send-keys", "-t", "0", *k)

    def line(self, text):
        self.tmux("send-keys", "-t", "0", "-l", text)
        self.tmux("send-keys", "-t", "0", "Enter")

    def capture(self, colours=False):
        args = ["capture-pane", "-p", "-t", "0"] + (["-e"] if colours else [])
        return self.tmux(*args)

    def cursor(self):
        return self.tmux("display-message", "-p", "-t", "0", "#{cursor_x},#{cursor_y}").strip()

    def wait_for(self, pattern, timeout=5.0):
        end = time.time() + timeout
        while time.time() < end:
            text = self.capture().rstrip("\n")
            if re.search(pattern, text, re.M):
                return text
            time.sleep(0.03)
        raise AssertionError("timed out waiting for %r; pane:\n%s" % (pattern, self.capture()))

    def wait_until(self, cond, what, timeout=5.0):
        """Waits until cond(pane text) holds; returns the text."""
        end = time.time() + timeout
        while time.time() < end:
            text = self.capture()
            if cond(text):
                return text
            time.sleep(0.03)
        raise AssertionError("timed out waiting until %s; pane:\n%s" % (what, self.capture()))

    def settle(self, quiet=0.25, timeout=5.0):
        """Waits until the pane stops changing."""
        end = time.time() + timeout
        last = self.capture(True)
        since = time.time()
        while time.time() < end:
            time.sleep(0.05)
            now = self.capture(True)
            if now != last:
                last, since = now, time.time()
            elif time.time() - since >= quiet:
                return now
        return last

    def close(self):
        # The server leaves its socket behind; it is ours, so it goes too.
        sock = self.tmux("display-message", "-p", "#{socket_path}", check=False).strip()
        self.tmux("kill-server", check=False)
        if sock:
            try:
                os.remove(sock)
            except OSError:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        sys.exit(1)


def wait_file(path, pattern, timeout=5.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            with open(path) as f:
                text = f.read()
            if re.search(pattern, text, re.M):
                return text
        except FileNotFoundError:
            pass
        time.sleep(0.03)
    return None


def count_lines(path, word):
    try:
        with open(path) as f:
            return sum(1 for l in f if l.strip() == word)
    except FileNotFoundError:
        return 0


def run_stub(prog):
    p = Pane()
    try:
        log = os.path.join(p.tmp, "log")
        out = os.path.join(p.tmp, "out")
        p.line("stty -a > %s/before; clear" % p.tmp)
        p.wait_for(r"^outer\$$")
        p.line("SHELL=/bin/sh PS1='inner$ ' KIT_STUB_LOG=%s %s; echo status=$?" % (log, prog))
        p.wait_for(r"inner\$$")
        check(wait_file(log, r"cleanup 0") is not None, "installs, with the clean-up callback called with 0 before going resident")

        # A screen of coloured text, then the hotkey and Esc.
        p.line("clear; for i in 1 2 3 4 5 6; do printf '\\033[3%dmline %d \\033[1;4%dmbold\\033[0m "
               "\\033[2mdim\\033[22m \\033[53mover\\033[0m\\n' $i $i $i; done")
        p.wait_for(r"line 6")
        before = p.settle()
        plain_before = p.capture().splitlines()
        cur = p.cursor()
        p.keys("M-A")
        check(wait_file(log, r"^popup$") is not None, "the hotkey (ESC A) pops up")
        p.wait_for(r"kit stub: Esc")
        during = p.capture().splitlines()
        outside = all(during[r] == plain_before[r] for r in range(len(plain_before)) if r < 4 or r > 9)
        left = all(during[r][:9] == plain_before[r][:9] for r in range(4, 10) if r < len(plain_before))
        check(outside and left, "the window opens with the text around it untouched")
        p.keys("Escape")
        after = p.settle()
        check(after == before, "Esc leaves the pane exactly as it was (capture-pane -e)")
        check(p.cursor() == cur, "and the cursor where it was")
        p.keys("-H", "1b", "5b", "32", "37", "3b", "34", "3b", "36", "35", "7e")   # CSI 27;4;65~
        check(wait_file(log, r"(^popup$\n.*){2}") is not None or count_lines(log, "popup") == 2,
              "CSI 27;4;65~ pops up too")
        p.keys("Escape")
        p.settle()

        # The eighth-bit Alt is typing, not the hotkey.
        p.keys("-H", "c3", "81")
        time.sleep(0.3)
        check(count_lines(log, "popup") == 2, "the eighth-bit character is not the hotkey")
        p.keys("C-u")

        # Full-screen programs on the alternate screen.
        for name, cmd, quit_keys in (("less", "less -R %s/text" % p.tmp, ["q"]),
                                     ("vi", "vi -u NONE -N %s/text" % p.tmp, ["Escape", ":q!", "Enter"])):
            if not shutil.which(name):
                print("skip %s: not installed" % name)
                continue
            with open(os.path.join(p.tmp, "text"), "w") as f:
                for i in range(60):
                    f.write("\033[3%dmrow %d\033[0m of the \033[1mtext\033[0m\n" % (i % 8, i)
                            if name == "less" else "row %d of the text\n" % i)
            p.line("clear; " + cmd)
            p.wait_for(r"row 3")
            p.keys("G" if name == "less" else "5G")
            time.sleep(0.3)
            before = p.settle()
            cur = p.cursor()
            n = count_lines(log, "popup")
            p.keys("M-A")
            called = wait_file(log, r"(popup\n(.|\n)*){%d}" % (n + 1)) is not None
            shown = "kit stub: Esc" in p.wait_until(lambda t: "kit stub: Esc" in t or not called, "the window")
            check(called and shown, "pops up over %s (TSRMAIN called: %s, its window shown: %s)" % (name, called, shown))
            p.keys("Escape")
            after = p.settle()
            check(after == before and p.cursor() == cur, "Esc leaves %s's screen exactly as it was" % name)
            for k in quit_keys:
                p.keys(k)
            p.wait_for(r"inner\$$")

        # x leaves the window on the screen, and the next pop-up saves it.
        p.line("clear; echo under the window")
        p.wait_for(r"under the window")
        time.sleep(0.2)
        p.keys("M-A")
        p.wait_for(r"kit stub: Esc")
        p.keys("x")
        check(wait_file(log, r"altx") is not None, "x ends the pop-up")
        kept = p.settle()
        check("kit stub: Esc" in p.capture(), "the window stays on the screen")
        n = count_lines(log, "popup")
        p.keys("M-A")
        check(wait_file(log, r"(popup\n(.|\n)*){%d}" % (n + 1)) is not None, "the next pop-up comes")
        p.keys("Escape")
        check(p.settle() == kept, "the next pop-up restores the screen with the window kept on it")
        p.line("clear")

        # A second start says it is there.
        p.line("%s; echo second=$?" % prog)
        text = p.wait_for(r"second=\d+")
        check("Typelark is already installed!" in text and "second=2" in text,
              "a second start: already installed, status 2")

        # Output is frozen while the window is open.
        p.line("clear; i=0; while :; do i=$((i+1)); echo tick $i; done")
        p.wait_for(r"tick \d+")
        p.keys("M-A")
        check(wait_file(log, r"(popup\n(.|\n)*){3}") is not None, "pops up over a program that keeps printing")
        time.sleep(0.2)
        a = p.capture(True)
        time.sleep(0.4)
        b = p.capture(True)
        check(a == b, "the program is frozen while the window is open")
        p.keys("Escape")
        end = time.time() + 10
        while p.capture(True) == b and time.time() < end:
            time.sleep(0.05)
        check(p.capture(True) != b, "and runs on afterwards")
        p.keys("C-c")
        p.wait_for(r"inner\$$")

        # Typing: 73 characters and Enter reach a program reading raw input.
        p.line("clear; stty raw -echo; printf 'ra''w-1\\r\\n'; head -c 74 > %s; stty sane; echo got" % out)
        p.wait_for(r"^raw-1")
        n = count_lines(log, "popup")
        p.keys("M-A")
        check(wait_file(log, r"(popup\n(.|\n)*){%d}" % (n + 1)) is not None, "pops up over head")
        p.wait_for(r"kit stub: Esc")
        p.keys("t")
        p.wait_for(r"^got", timeout=5)
        with open(out, "rb") as f:
            data = f.read()
        check(data == b"The quick brown fox jumps over the lazy dog; 0123456789 ~!@#$%^&*()_+ end\r",
              "the stuffed text reached the program, in order, Enter as CR")

        # -R releases: the hotkey then passes through to the shell.
        n = count_lines(log, "popup")
        p.line("clear; %s -R; echo removed=$?" % prog)
        text = p.wait_for(r"removed=\d+")
        check("removed=0" in text and wait_file(log, r"cleanup 1") is not None,
              "-R releases the copy (the clean-up callback called with 1), status 0: %s"
              % re.search(r"removed=\d+", text).group(0))
        p.line("cat -v")
        time.sleep(0.2)
        p.keys("M-A")
        time.sleep(0.3)
        p.keys("Enter")
        text = p.wait_for(r"\^\[A")
        check(count_lines(log, "popup") == n, "after -R the hotkey reaches the shell's program (cat -v shows ^[A)")
        p.keys("C-d")
        p.wait_for(r"inner\$$")

        # A start restarts the waiting copy.
        p.line("clear; %s; echo restart=$?" % prog)
        text = p.wait_for(r"restart=\d+")
        check("But it is currently waiting to be released from memory." in text
              and "Attempting to restart Typelark..." in text and "restart=2" in text,
              "a start while it waits to be released restarts it, status 2")
        p.keys("M-A")
        check(wait_file(log, r"(popup\n(.|\n)*){%d}" % (n + 1)) is not None, "the hotkey works again")
        # Alt-R in the pop-up (here: r) releases it as well.
        p.keys("r")
        check(wait_file(log, r"release") is not None, "releasing from inside the pop-up")
        time.sleep(0.2)
        p.line("cat -v")
        time.sleep(0.2)
        p.keys("M-A")
        time.sleep(0.3)
        p.keys("Enter")
        p.wait_for(r"\^\[A")
        check(count_lines(log, "popup") == n + 1, "after releasing from the pop-up the hotkey passes through")
        p.keys("C-d")
        p.wait_for(r"inner\$$")

        # A new window size reaches the shell under the copy.
        p.tmux("resize-window", "-t", "0", "-x", "100", "-y", "30")
        time.sleep(0.3)
        p.line("clear; stty size")
        check(p.wait_for(r"^30 100$") is not None, "a window size change reaches the shell (stty size)")
        p.tmux("resize-window", "-t", "0", "-x", "80", "-y", "25")
        time.sleep(0.3)

        # The shell ends: the copy ends with status 0, terminal as before.
        p.line("exit")
        p.wait_for(r"status=\d+")
        text = p.capture()
        check("status=0" in text, "the copy ends with the shell, status 0")
        p.line("stty -a > %s/after; echo sav''ed1" % p.tmp)
        p.wait_for(r"^saved1")
        with open(os.path.join(p.tmp, "before")) as f1, open(os.path.join(p.tmp, "after")) as f2:
            check(f1.read() == f2.read(), "the terminal's settings (stty -a) are as before")

        # A shell that is killed ends the copy just the same.
        p.line("clear; SHELL=/bin/sh PS1='inner$ ' %s; echo killed=$?" % prog)
        p.wait_for(r"inner\$$")
        p.line("kill -9 $$")
        check(p.wait_for(r"killed=\d+") and "killed=0" in p.capture(), "a killed shell ends the copy, status 0")
        p.line("stty -a > %s/after2; echo sav''ed2" % p.tmp)
        p.wait_for(r"^saved2")
        with open(os.path.join(p.tmp, "before")) as f1, open(os.path.join(p.tmp, "after2")) as f2:
            check(f1.read() == f2.read(), "and the terminal's settings are as before")
        p.line("clear; %s -R; echo nothing=$?" % prog)
        check("nothing=0" in p.wait_for(r"nothing=\d+"), "-R with nothing resident ends with 0")

        # The terminal hangs up: the session under the copy goes with it.
        pidfile = os.path.join(p.tmp, "shellpid")
        p.tmux("new-window", "-d", "-t", "9", "env SHELL=/bin/sh PS1='h$ ' %s" % prog)
        time.sleep(0.5)
        p.tmux("send-keys", "-t", "9", "-l", "echo $$ > %s; sleep 1000" % pidfile)
        p.tmux("send-keys", "-t", "9", "Enter")
        wait_file(pidfile, r"\d+")
        with open(pidfile) as f:
            pid = int(f.read().strip())
        p.tmux("kill-window", "-t", "9")
        gone = False
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                gone = True
                break
            time.sleep(0.03)
        check(gone, "a hang-up of the terminal ends the shell under the copy")
    finally:
        p.close()


def window_on(text):
    """typelark's window over sample.dat where it opens by default: its title
    at the right of the top frame row, the first entry on the row below."""
    rows = text.split("\n")
    return (len(rows) > 5 and re.match(r"Typelark \d+\.\d+ ", rows[4][61:] + " ") is not None
            and rows[5][5:18] == "Address, home")


def popup(p):
    """The hotkey, and the window it opens: none may be on the pane before,
    so that what is found is this pop-up's own window."""
    p.wait_until(lambda t: not window_on(t), "no window is on the pane")
    p.keys("M-A")
    return p.wait_until(window_on, "the window is open")


def run_typelark(prog):
    """The real program: typelark FILE over a shell, as a user meets it."""
    p = Pane()
    try:
        data = os.path.join(os.path.dirname(prog), "sample.dat")
        p.line("stty -a > %s/before; clear" % p.tmp)
        p.wait_for(r"^outer\$$")
        p.line("SHELL=/bin/sh PS1='inner$ ' %s %s; echo status=$?" % (prog, data))
        text = p.wait_for(r"inner\$$")
        check("Using hotkey scancode: /K=10,30" in text, "typelark prints its banner and stays resident")
        p.line("clear; for i in 1 2 3 4 5 6 7 8 9; do printf '\\033[3%dmcolour line %d \\033[1;4%dmbold\\033[0m\\n' $((i % 8)) $i $((i % 8)); done")
        p.wait_for(r"colour line 9")
        before = p.settle()
        plain = p.capture().splitlines()
        cur = p.cursor()
        during = popup(p).splitlines()
        check(all(during[r] == plain[r] for r in range(len(plain)) if r < 4 or r > 19),
              "the window opens over the shell with the text around it untouched")
        pad = lambda t: (t + " " * 80)[:80]
        check(all(pad(during[r])[:4] == pad(plain[r])[:4] and pad(during[r])[75:] == pad(plain[r])[75:]
                  for r in range(4, 20)), "and beside it")
        p.keys("Escape")
        after = p.settle()
        if after != before:
            for x, y in zip(before.split("\n"), after.split("\n")):
                if x != y:
                    print(" before %r\n after  %r" % (x, y))
        check(after == before and p.cursor() == cur, "Esc restores the pane exactly (capture-pane -e)")

        # Enter types the chosen entry into the program underneath.
        out = os.path.join(p.tmp, "typed")
        want = b"1 Main Street\rSpringfield\r"
        p.line("clear; stty raw -echo; printf 'ra''w-2\\r\\n'; head -c %d > %s; stty sane; echo typed" % (len(want), out))
        p.wait_for(r"^raw-2")
        popup(p)
        p.keys("Enter")
        p.wait_for(r"^typed", timeout=5)
        with open(out, "rb") as f:
            check(f.read() == want, "Enter types the entry into a program reading raw input, Enter as CR")

        # Keys that come in one read with the Enter that closes the window
        # follow the entry into the program.
        out = os.path.join(p.tmp, "typed_after")
        p.line("clear; stty raw -echo; printf 'ra''w-3\\r\\n'; head -c %d > %s; stty sane; echo typed" % (len(want) + 3, out))
        p.wait_for(r"^raw-3")
        p.keys("M-A")
        p.wait_for(r"Address, home")
        p.keys("Up")
        time.sleep(0.2)
        p.tmux("send-keys", "-t", "0", "-H", "0d", "61", "62", "63")
        p.wait_for(r"^typed", timeout=5)
        with open(out, "rb") as f:
            got = f.read()
        check(got == want + b"abc", "keys typed with the Enter that closes the window follow the entry (%r)" % got)

        # vi opens a copy of its own: another test's vi on the shared file
        # (or one still going away) would stop it at the swap file warning.
        mine = os.path.join(p.tmp, "sample.dat")
        shutil.copyfile(data, mine)
        for name, cmd, quit_keys in (("less", "less -R %s" % data, ["q"]),
                                     ("vi", "vi -u NONE %s" % mine, ["Escape", ":q!", "Enter"])):
            if not shutil.which(name):
                print("skip %s: not installed" % name)
                continue
            p.line("clear; " + cmd)
            p.wait_for(r"Address, office")
            time.sleep(0.3)
            before = p.settle()
            cur = p.cursor()
            try:
                popup(p)
                up = True
            except AssertionError as e:
                print(e)
                up = False
            check(up, "pops up over %s: the window's title and first entry are where it opens" % name)
            p.keys("Down")     # application cursor keys must not confuse the pop-up
            p.keys("Escape")
            check(p.settle() == before and p.cursor() == cur, "Esc restores %s's screen exactly" % name)
            for k in quit_keys:
                p.keys(k)
            p.wait_for(r"inner\$$")

        # Test mode under the resident copy ignores it.
        p.wait_until(lambda t: not window_on(t), "no window is on the pane")
        p.line("clear; %s %s -T; echo testmode=$?" % (prog, data))
        p.wait_until(window_on, "the test-mode window is open")
        p.keys("Escape")
        text = p.wait_for(r"testmode=\d+")
        check("Normal Termination of test mode" in text, "test mode runs under the resident copy")

        p.line("clear; %s %s; echo second=$?" % (prog, data))
        text = p.wait_for(r"second=\d+")
        check("Typelark is already installed!" in text and "second=2" in text, "a second start: status 2")

        # Alt-R in the pop-up: released, the hotkey reaches the shell.
        p.line("clear")
        time.sleep(0.2)
        popup(p)
        p.keys("M-r")
        p.wait_until(lambda t: not window_on(t), "Alt-R closes the window")
        time.sleep(0.2)
        p.line("clear; cat -v")
        time.sleep(0.2)
        p.keys("M-A")
        time.sleep(0.2)
        p.keys("Enter")
        text = p.wait_for(r"^\^\[A$")
        check(not window_on(text), "after Alt-R the hotkey passes through to the shell (cat -v shows ^[A, no window)")
        p.keys("C-d")
        p.wait_for(r"inner\$$")
        p.line("clear; %s %s; echo restart=$?" % (prog, data))
        text = p.wait_for(r"restart=\d+")
        check("Attempting to restart Typelark..." in text and "restart=2" in text, "a later start restarts it")
        p.line("clear")
        time.sleep(0.2)
        try:
            up = window_on(popup(p))
        except AssertionError as e:
            print(e)
            up = False
        check(up, "the restarted copy pops up")
        p.keys("Escape")
        p.settle()
        # -R from the shell under it.
        p.line("%s -R; echo removed=$?" % prog)
        text = p.wait_for(r"removed=\d+", timeout=8)
        got = re.search(r"removed=(\d+)", text).group(1)
        check(got == "0", "-R ends with status 0 (removed=%s)" % got)
        p.line("exit")
        p.wait_for(r"status=\d+")
        check("status=0" in p.capture(), "exit ends the copy with status 0")
        p.line("stty -a > %s/after; echo sav''ed3" % p.tmp)
        p.wait_for(r"^saved3")
        with open(os.path.join(p.tmp, "before")) as f1, open(os.path.join(p.tmp, "after")) as f2:
            check(f1.read() == f2.read(), "stty -a is as before")
    finally:
        p.close()


def run_typelark_remove_while_open(prog):
    """-R sent while the window is open: answered, and the copy is released."""
    p = Pane()
    try:
        data = os.path.join(os.path.dirname(prog), "sample.dat")
        p.line("SHELL=/bin/sh PS1='inner$ ' %s %s; echo status=$?" % (prog, data))
        p.wait_for(r"inner\$$")
        # -R waits a second before it asks; the window is open by then.
        p.line("clear; %s -R; echo removed=$?" % prog)
        time.sleep(0.2)
        p.keys("M-A")
        p.wait_for(r"Address, home")
        time.sleep(2.5)
        p.keys("Escape")
        text = p.wait_for(r"removed=\d+", timeout=8)
        check("removed=0" in text, "-R sent with the window open ends with 0")
        p.wait_for(r"inner\$$")
        p.line("cat -v")
        time.sleep(0.2)
        p.keys("M-A")
        time.sleep(0.3)
        p.keys("Enter")
        text = p.wait_for(r"\^\[A|Address, home")
        check("^[A" in text, "and the copy is released: the hotkey reaches the shell")
        p.keys("C-d")
        p.wait_for(r"inner\$$")
        p.line("exit")
        p.wait_for(r"status=\d+")
    finally:
        p.close()


def cells(capture_e):
    """What a user sees in a `capture-pane -e` text: per row, each character
    with the look it has, trailing default blanks left out; so that two
    captures that only place their SGR changes differently compare equal."""
    rows = []
    look = {}
    for line in capture_e.split("\n"):
        row, i = [], 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;:]*)m", line[i:])
            if m:
                codes = [int(x) if x else 0 for x in re.split("[;:]", m.group(1))]
                k = 0
                while k < len(codes):
                    c = codes[k]
                    if c == 0:
                        look = {}
                    elif c in (38, 48, 58) and k + 1 < len(codes):
                        n = 3 if codes[k + 1] == 5 else 5
                        look[c] = tuple(codes[k + 1:k + n])
                        k += n - 1
                    elif c in (39, 49, 59):
                        look.pop(c - 1, None)
                    elif 30 <= c <= 37 or 90 <= c <= 97:
                        look[38] = (c,)
                    elif 40 <= c <= 47 or 100 <= c <= 107:
                        look[48] = (c,)
                    elif 21 <= c <= 29:
                        look.pop(c - 20, None)
                        if c == 22:
                            look.pop(2, None)
                    else:
                        look[c] = True
                    k += 1
                i += len(m.group(0))
                continue
            row.append((line[i], tuple(sorted(look.items()))))
            i += 1
        while row and row[-1][0] == " " and not row[-1][1]:
            row.pop()
        rows.append(row)
    return rows


def run_typelark_midscreen(prog):
    """Started below text already on the screen, as most users start it."""
    p = Pane()
    try:
        # Rows of text from before the start, full width, where the window
        # will open: the shadow cannot know them, so where the window covered
        # them they come back blank, and everywhere else they must stay.
        p.line("cd %s; clear; for i in 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6; do printf '%%080d' 0 | tr 0 '|'; done"
               % os.path.dirname(os.path.abspath(prog)))
        p.wait_for(r"^\|{80}$")
        p.line("SHELL=/bin/sh PS1='inner$ ' ./%s sample.dat; echo $?" % os.path.basename(prog))
        p.wait_for(r"inner\$$")
        p.line("printf '\\033[32mgreen\\033[0m\\n'")
        p.wait_for(r"^green")
        before = p.settle()
        plain = p.capture().splitlines()
        start = next(r for r, t in enumerate(plain) if t.startswith("  Typelark 1.20"))
        popup(p)
        during = cells(p.settle())
        p.keys("Escape")
        after = p.settle()
        rows_b, rows_a = cells(before), cells(after)
        check(rows_a[start:] == rows_b[start:],
              "started mid-screen, the banner and the shell's rows come back where they were")
        kept = lost = 0
        ok = True
        for r in range(start):
            for c, was in enumerate(rows_b[r]):
                now = rows_a[r][c] if c < len(rows_a[r]) else (" ", ())
                covered = c >= len(during[r]) or during[r][c] != was
                if now == was:
                    kept += 1
                elif covered and now == (" ", ()):
                    lost += 1
                else:
                    ok = False
        check(ok and kept > 0 and lost > 0,
              "text from before the start stays where the window did not cover it (%d cells kept, %d blank)"
              % (kept, lost))
        p.line("exit")
        p.wait_for(r"^0$")
    finally:
        p.close()


def resident(p, prog):
    data = os.path.join(os.path.dirname(prog), "sample.dat")
    p.line("SHELL=/bin/sh PS1='inner$ ' %s %s; echo status=$?" % (prog, data))
    p.wait_for(r"inner\$$")


def run_typelark_cut_output(prog):
    """Output cut inside a sequence or a character, a pop-up in the pause."""
    p = Pane()
    try:
        resident(p, prog)
        for what, first, rest, want in (
                ("a colour sequence", r"start \033[3", r"1mRED\033[0m end\n", "start RED end"),
                ("a UTF-8 character", r"na\303", r"\257ve\n", "naïve")):
            p.line("clear; printf '%s'; sleep 2; printf '%s'" % (first, rest))
            time.sleep(0.6)
            popup(p)
            p.keys("Escape")
            text = p.wait_for(r"^" + re.escape(want) + "$", timeout=5)
            lines = text.splitlines()
            check(lines.count(want) == 1 and not any("\ufffd" in l for l in lines),
                  "%s cut by a pause and a pop-up arrives whole, once, with nothing stray" % what)
            if what.startswith("a colour"):
                row = [r for r in cells(p.capture(True)) if r and r[0][0] == "s"][0]
                red = [look for ch, look in row if ch in "RED"]
                check(all(dict(l).get(38) == (31,) for l in red), "and RED is red")
        # Where the shadow's picture differs from the terminal's (tmux fills
        # the row a wrap scrolls in with no colour), the window's redraw
        # changes nothing outside it; a combining mark on the last column
        # survives.
        for what, out in (("a coloured line wrapped at the bottom",
                           r"\033[25;1H\033[44m%0106d\033[0m\n\n\n\n\n\n\n\n' 0; printf '"),
                          ("a combining mark on the last column", r"\033[10;80He\314\201\033[12;1H"),
                          ("a combining mark on the last column, written after it",
                           r"\033[9;79Hab'; printf '\314\201\033[12;1H")):
            p.line("clear; printf '%s'" % out)
            time.sleep(0.5)
            before = p.settle()
            popup(p)
            p.keys("Escape")
            p.wait_until(lambda t: not window_on(t), "the window is gone")
            after = p.settle()
            check(cells(after) == cells(before), "%s: Esc gives the pane back exactly" % what)
        # The same writer with and without pop-ups ends on the same screen.
        writer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kit_writer.py")
        plain = Pane()
        try:
            plain.line("clear; python3 %s" % writer)
            plain.wait_for(r"writer-done", timeout=20)
            want = cells(plain.settle())
        finally:
            plain.close()
        # The writer waits for the pop-ups counted here, so that three come
        # while it writes however slow the machine.
        count = os.path.join(p.tmp, "pops")
        p.line("clear; python3 %s 1 %s" % (writer, count))
        end = time.time() + 20
        pops = 0
        while "writer-done" not in p.capture() and time.time() < end:
            time.sleep(0.15)
            if "writer-done" in p.capture():
                break
            popup(p)
            pops += 1
            time.sleep(0.1)
            p.keys("Escape")
            p.wait_until(lambda t: not window_on(t), "the window is gone")
            with open(count, "w") as f:
                f.write(str(pops))
        p.wait_for(r"writer-done", timeout=20)
        got = cells(p.settle())
        # Up to the writer's last line: the shells' prompts differ.
        def strip(rows):
            texts = ["".join(ch for ch, _ in r) for r in rows]
            return rows[:next(i for i, t in enumerate(texts) if "writer-done" in t) + 1]
        diff = [i for i, (a, b) in enumerate(zip(strip(want), strip(got))) if a != b]
        for i in diff:
            print("  plain: %r\n  typelark: %r" % ("".join(c for c, _ in strip(want)[i]), "".join(c for c, _ in strip(got)[i])))
        check(pops >= 3 and not diff,
              "random pieces with %d pop-ups end on the screen a plain pane shows (rows differing: %s)" % (pops, diff))
        p.line("exit")
        p.wait_for(r"status=\d+")
    finally:
        p.close()


def run_typelark_kept_truecolor(prog):
    """A window kept on the screen with Alt-X, on a terminal that takes 24-bit
    colour: it stays in the colours it was drawn in, after the pop-up and
    under the next one."""
    def window(capture_e):
        # The window's rows; a blank shows only its background.
        return [[(ch, tuple(kv for kv in look if ch != " " or kv[0] != 38)) for ch, look in row]
                for row in cells(capture_e)[4:20]]

    def vga_only(rows):
        return all(v[0] == 2 for row in rows for _, look in row for k, v in look if k in (38, 48))

    p = Pane(colorterm="truecolor")
    try:
        data = os.path.join(os.path.dirname(prog), "sample.dat")
        p.line("clear; SHELL=/bin/sh PS1='inner$ ' %s %s; echo status=$?" % (prog, data))
        p.wait_for(r"inner\$$")
        p.line("clear")
        p.wait_for(r"^inner\$$")
        popup(p)
        shown = window(p.settle())
        check(vga_only(shown) and any(look for row in shown for _, look in row),
              "the window is drawn in the VGA palette (24-bit SGR in capture-pane -e)")
        p.keys("M-x")
        time.sleep(0.3)
        kept_e = p.settle()
        kept = window(kept_e)
        check(vga_only(kept), "Alt-X leaves it on the screen in the same palette")
        check(sum(a != b for a, b in zip(shown, kept)) <= 1,
              "with every row but the selection bar's as it was")
        # The next window opens where the kept one is: moving its bar shows
        # that it is open.
        p.keys("M-A")
        time.sleep(0.3)
        p.keys("Down")
        p.wait_until(lambda t: p.capture(True) != kept_e, "the next pop-up is open")
        p.keys("Escape")
        again = window(p.settle())
        check(again == kept, "the next pop-up gives the kept window back in the same colours")
        p.line("exit")
        p.wait_for(r"status=\d+")
    finally:
        p.close()


def run_typelark_resize(prog):
    """A shrink and a grow, each followed by a pop-up: the terminal rewraps
    what it shows, so Esc may leave blank what the window covered, but puts
    back nothing that is not there any more."""
    p = Pane()
    try:
        resident(p, prog)
        p.line("clear; for i in $(seq 1 12); do printf 'line %02d %s\\n' $i $(printf '%069d' $i | tr 0 =); done")
        p.wait_for(r"^line 12")
        for cols, rows in ((76, 22), (100, 30)):
            p.tmux("resize-window", "-t", "0", "-x", str(cols), "-y", str(rows))
            time.sleep(0.8)
            before = cells(p.settle())
            during = cells(popup(p) and p.settle())
            p.keys("Escape")
            p.wait_until(lambda t: not window_on(t), "the window is gone")
            after = cells(p.settle())
            wrong = []
            for r in range(len(before)):
                for c in range(max(len(before[r]), len(after[r]) if r < len(after) else 0)):
                    was = before[r][c] if c < len(before[r]) else (" ", ())
                    now = after[r][c] if r < len(after) and c < len(after[r]) else (" ", ())
                    covered = r < len(during) and (c >= len(during[r]) or during[r][c] != was)
                    if now != was and not (covered and now == (" ", ())):
                        wrong.append((r, c, was[0], now[0], covered))
            check(not wrong, "after a resize to %dx%d, Esc puts back nothing that is not there (wrong cells: %s)"
                  % (cols, rows, wrong[:8]))
        p.line("exit")
        p.wait_for(r"status=\d+")
    finally:
        p.close()


def window_whole(text, cols, rows, first, foot):
    """The window once, whole, on a pane of cols x rows: one title row, ending
    inside the pane, the first entry below it, the footer further down, and
    nothing of the window drawn for the size before anywhere else."""
    lines = text.split("\n")[:rows]
    tops = [i for i, l in enumerate(lines) if "Typelark 1.20" in l]
    if len(tops) != 1 or sum(l.count(first) for l in lines) != 1:
        return False
    top = tops[0]
    end = len(lines[top].rstrip())
    foots = [i for i, l in enumerate(lines) if foot in l and i > top + 1]
    return (lines[top].rstrip().endswith("Typelark 1.20") and end <= cols - 1 and top + 1 < len(lines)
            and first in lines[top + 1] and len(foots) == 1)


def run_typelark_resize_open(prog):
    """A resize with the window open: the window is drawn again whole for the
    new size, shrinking and growing; keys work on the new screen; the child
    has its new size; Esc leaves nothing of the window."""
    p = Pane()
    try:
        resident(p, prog)
        p.line("clear; for i in $(seq 1 12); do printf 'line %02d %s\\n' $i $(printf '%069d' $i | tr 0 =); done")
        p.wait_for(r"^line 12")
        popup(p)
        # Both sides, then the width alone, then the height alone, each
        # shrinking so that a window left as it was would not fit.
        for cols, rows in ((60, 20), (100, 30), (60, 30), (60, 20)):
            p.tmux("resize-window", "-t", "0", "-x", str(cols), "-y", str(rows))
            try:
                text = p.wait_until(lambda t: window_whole(t, cols, rows, "Address, home", "sample.dat"),
                                    "the window is whole on %dx%d" % (cols, rows))
            except AssertionError as e:
                print(e)
                text = ""
            check(text != "", "resized to %dx%d with the window open: the window is drawn whole for it"
                  % (cols, rows))
        p.tmux("resize-window", "-t", "0", "-x", "100", "-y", "30")
        p.wait_until(lambda t: window_whole(t, 100, 30, "Address, home", "sample.dat"), "the window on 100x30")
        p.keys("F9")
        lines = p.wait_until(lambda t: t.split("\n")[0].rstrip().endswith("Typelark 1.20"), "F9 fills the pane").split("\n")
        check(len(lines[0].rstrip()) == 99 and "sample.dat" in lines[29],
              "keys act on the new screen: F9 fills 100x30, title top right, footer on row 30")
        p.keys("Escape")
        text = p.wait_until(lambda t: "Typelark 1.20" not in t, "the window is gone")
        text = p.settle()
        check("Address, home" not in text and "Typelark" not in text and "sample.dat" not in text,
              "Esc leaves nothing of the window on the pane")
        p.line("stty size")
        text = p.wait_for(r"^\d+ \d+$")
        check(re.search(r"^30 100$", text, re.M) is not None, "the shell under it has the new size (30 100)")
        p.line("exit")
        p.wait_for(r"status=\d+")
    finally:
        p.close()


def run_typelark_last_column(prog):
    """A window that reaches the last column: a combining mark written after
    the character waiting to wrap there comes back on it."""
    p = Pane()
    try:
        data = os.path.join(os.path.dirname(prog), "sample.dat")
        p.line("SHELL=/bin/sh PS1='inner$ ' %s %s -W=1,5,80,20; echo status=$?" % (prog, data))
        p.wait_for(r"inner\$$")
        for what, first, rest in (("in one write", r"\033[10;80He\314\201", ""),
                                  ("written after it", r"\033[10;79Hab", r"\314\201")):
            p.line("clear; printf '%s'; printf '%s\\033[14;1H'" % (first, rest))
            time.sleep(0.5)
            before = p.settle()
            p.keys("M-A")
            p.wait_for(r"Address, home")
            p.keys("Escape")
            p.wait_until(lambda t: "Address, home" not in t, "the window is gone")
            after = p.settle()
            row = [r for r in after.split("\n") if "\u0301" in r]
            check(cells(after) == cells(before) and len(row) == 1,
                  "a combining mark on the last column, %s, survives a window over it" % what)
        p.line("exit")
        p.wait_for(r"status=\d+")
    finally:
        p.close()


def run_typelark_sizes(prog):
    """The screen is the terminal's: on a 60 x 20 pane the window is moved
    and narrowed to fit, whole; on 200 x 50 and 60 x 20 F9 fills the pane."""
    for cols, rows in ((60, 20), (200, 50)):
        p = Pane(cols=cols, rows=rows)
        try:
            resident(p, prog)
            p.line("clear")
            p.wait_for(r"^inner\$$")
            before = cells(p.settle())
            p.keys("M-A")
            p.wait_for(r"Address, home")
            text = p.settle()   # the whole window, not the first rows drawn
            lines = text.split("\n")
            top = next((i for i, l in enumerate(lines) if "Typelark 1.20" in l), None)
            foot = next((i for i, l in enumerate(lines) if top is not None and "sample.dat" in l and i > top), None)
            check(top is not None and foot is not None and lines[top].rstrip().endswith("Typelark 1.20")
                  and foot - top >= 3, "%dx%d: the window is on the pane whole, title and footer" % (cols, rows))
            p.keys("F9")

            def filled(text):
                lines = text.split("\n")
                return (lines[0].rstrip().endswith("Typelark 1.20") and len(lines[0].rstrip()) >= cols - 2
                        and len(lines) >= rows and "sample.dat" in lines[rows - 1])
            end = time.time() + 10
            while not filled(p.capture()) and time.time() < end:
                time.sleep(0.05)
            check(filled(p.capture()),
                  "%dx%d: F9 fills the pane, title top right, footer on its last row" % (cols, rows))
            p.keys("Escape")
            p.wait_until(lambda t: "Typelark 1.20" not in t, "the window is gone")
            after = cells(p.settle())
            for i, (x, y) in enumerate(zip(before, after)):
                if x != y:
                    print("  row %d before %r\n  row %d after  %r" % (i, "".join(c for c, _ in x), i, "".join(c for c, _ in y)))
            check(after == before, "%dx%d: Esc gives the pane back" % (cols, rows))
            p.line("exit")
            p.wait_for(r"status=\d+")
        finally:
            p.close()


def resident_pid(p):
    """The resident copy: the child of the pane's outer shell."""
    shell = p.tmux("display-message", "-p", "-t", "0", "#{pane_pid}").strip()
    with open("/proc/%s/task/%s/children" % (shell, shell)) as f:
        kids = f.read().split()
    check(len(kids) == 1, "one resident copy under the outer shell")
    return int(kids[0])


def run_typelark_signals(prog):
    """TERM and HUP with the window open over vi: the terminal comes back as
    it was before typelark started, and the socket goes."""
    if not shutil.which("vi"):
        print("skip signals over vi: not installed")
        return
    for sig in (signal.SIGTERM, signal.SIGHUP):
        p = Pane()
        try:
            p.line("clear")
            p.wait_for(r"^outer\$$")
            flags = "#{alternate_on},#{cursor_flag},#{keypad_flag},#{keypad_cursor_flag}"
            before = p.tmux("display-message", "-p", "-t", "0", flags).strip()
            data = os.path.join(os.path.dirname(prog), "sample.dat")
            p.line("SHELL=/bin/sh PS1='inner$ ' %s %s; echo status=$?" % (prog, data))
            p.wait_for(r"inner\$$")
            pid = resident_pid(p)
            sockdir = os.path.join(p.tmp, "typelark")
            check(len(os.listdir(sockdir)) == 1, "the resident copy has its socket")
            # A copy of its own, as above; the copy killed in the last
            # round may leave its vi behind for a moment.
            mine = os.path.join(p.tmp, "sample.dat")
            shutil.copyfile(data, mine)
            p.line("vi -u NONE %s" % mine)
            p.wait_for(r"Address, office")
            time.sleep(0.3)
            popup(p)
            os.kill(pid, sig)
            text = p.wait_for(r"status=\d+", timeout=8)
            name = signal.Signals(sig).name
            check("status=%d" % (128 + sig) in text, "%s ends the copy by that signal" % name)
            text = p.settle()
            if window_on(text) or "Address, office" in text:
                print(p.capture())
            check(not window_on(text) and "Address, office" not in text,
                  "%s with the window open over vi: neither the window nor vi's screen is left" % name)
            after = p.tmux("display-message", "-p", "-t", "0", flags).strip()
            check(after == before, "and the terminal's modes are as before (alternate screen, cursor, keypad: %s, was %s)"
                  % (after, before))
            check(os.listdir(sockdir) == [], "and the control socket is gone")
        finally:
            p.close()


def run_typelark_exit_modes(prog):
    """The program underneath ends in the alternate screen with the cursor
    hidden, the last thing it wrote: the terminal comes back as it was
    before typelark started."""
    p = Pane()
    try:
        p.line("clear")
        p.wait_for(r"^outer\$$")
        flags = "#{alternate_on},#{cursor_flag}"
        before = p.tmux("display-message", "-p", "-t", "0", flags).strip()
        data = os.path.join(os.path.dirname(prog), "sample.dat")
        p.line("SHELL=/bin/sh PS1='inner$ ' %s %s; echo status=$?" % (prog, data))
        p.wait_for(r"inner\$$")
        p.line(r"printf '\033[?1049h\033[?25l'; exit")
        p.wait_for(r"status=\d+", timeout=8)
        after = p.tmux("display-message", "-p", "-t", "0", flags).strip()
        check(after == before, "the modes the program left at its end are put back (alternate screen, cursor: %s, was %s)"
              % (after, before))
    finally:
        p.close()


def run_no_tty(prog):
    r = subprocess.run([prog], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       env={k: v for k, v in os.environ.items() if k != "TYPELARK_SOCKET"})
    check(r.returncode == 255, "without a terminal: status 255 (got %d)" % r.returncode)
    check("must be a terminal" in r.stderr, "with a clear message: %r" % r.stderr.strip())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--prog", required=True)
    ap.add_argument("--stub", action="store_true")
    ap.add_argument("--no-tty", action="store_true")
    ap.add_argument("--typelark", action="store_true")
    ap.add_argument("--faults", action="store_true")
    a = ap.parse_args()
    if a.no_tty:
        run_no_tty(a.prog)
        return
    if not shutil.which("tmux"):
        print("skip: no tmux")
        sys.exit(77)
    if a.faults:
        run_typelark_cut_output(a.prog)
        run_typelark_signals(a.prog)
        run_typelark_exit_modes(a.prog)
        run_typelark_resize(a.prog)
        run_typelark_resize_open(a.prog)
        run_typelark_sizes(a.prog)
        run_typelark_last_column(a.prog)
        return
    if a.typelark:
        run_typelark(a.prog)
        run_typelark_midscreen(a.prog)
        run_typelark_remove_while_open(a.prog)
        run_typelark_kept_truecolor(a.prog)
    else:
        run_stub(a.prog)


if __name__ == "__main__":
    main()
