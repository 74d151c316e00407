"""One pane of a private tmux server, for the tests that drive the programs
on a real terminal. Each test names its own server, so tests running at the
same time never meet."""
import os
import shutil
import subprocess
import sys
import time


def rec(name, text):
    """An entry line: the name padded to 30 characters, then the text."""
    return name.ljust(30) + text


def check(cond, what, screen=""):
    if not cond:
        raise AssertionError(what + ("\nscreen:\n" + screen if screen else ""))


def quiet_shell(folder):
    """The path of a script in `folder` that starts bash without its start-up
    files (sh where there is no bash): the prompt is then the test's own,
    and as $SHELL the resident copy starts its shell as quickly."""
    shell = os.path.join(folder, "shell")
    bash = shutil.which("bash")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nexec %s\n" % ("%s --norc --noprofile" % bash if bash else "/bin/sh"))
    os.chmod(shell, 0o755)
    return shell


def resident(pane, command):
    """Runs `command` (a typelark that stays resident) at the prompt, then
    waits until the shell under the resident copy answers."""
    pane.line(command)
    pane.wait_for("Using hotkey")
    time.sleep(0.5)
    pane.line("echo resident-$((20+1))")
    pane.wait_for("resident-21")


def shell_line(pane, prompt, want, title="Typelark"):
    """The row the shell's prompt is on, after the window has gone: once it
    reads `want` (typing may be slow) and nothing more has come."""
    def last(s):
        rows = [r.rstrip() for r in s.split("\n") if r.startswith(prompt.rstrip())]
        return rows[-1] if rows else None
    pane.wait_gone(title)
    pane.wait_until(lambda s: last(s) == want)
    return last(pane.settle())


def choose(pane, entries, name):
    """The bar to the entry of `entries` (the data file's lines) that starts
    with `name`."""
    pane.send("Home")
    for i, e in enumerate(entries):
        if e.startswith(name):
            for _ in range(i):
                pane.send("Down")
            return
    raise AssertionError("no entry " + name)


class TmuxPane:
    def __init__(self, name, workdir, command, cols=80, rows=25):
        self.server = "%s-%d" % (name, os.getpid())
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", workdir, command)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True).stdout

    def send(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def line(self, text):
        self.send("-l", text)
        self.send("Enter")

    def hotkey(self, title="Typelark"):
        """Alt-A once the window is closed; the screen once it is open."""
        self.wait_gone(title)
        self.send("M-A")
        return self.wait_for(title)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "0")

    def rows(self):
        return self.screen().split("\n")

    def wait_for(self, text, timeout=10.0):
        """The screen once it shows text (or any of a tuple of texts)."""
        texts = text if isinstance(text, tuple) else (text,)
        end = time.time() + timeout
        while time.time() < end:
            s = self.screen()
            if any(t in s for t in texts):
                return s
            time.sleep(0.05)
        raise AssertionError("never saw %r; screen:\n%s" % (text, self.screen()))

    def wait_gone(self, text, timeout=10.0):
        """The screen once text has left it."""
        end = time.time() + timeout
        while time.time() < end:
            s = self.screen()
            if text not in s:
                return s
            time.sleep(0.05)
        raise AssertionError("%r never went; screen:\n%s" % (text, self.screen()))

    def wait_until(self, cond, timeout=10.0):
        """The screen once cond(screen) holds, or the last one seen after the
        deadline; the caller checks it, so a miss reports what was there."""
        end = time.time() + timeout
        s = self.screen()
        while not cond(s) and time.time() < end:
            time.sleep(0.05)
            s = self.screen()
        return s

    def settle(self, quiet=0.4, timeout=10.0):
        """The screen once it has not changed for `quiet` seconds: a slow
        machine may still be drawing after any fixed pause."""
        end = time.time() + timeout
        last = self.screen()
        since = time.time()
        while time.time() < end:
            time.sleep(0.05)
            now = self.screen()
            if now != last:
                last, since = now, time.time()
            elif time.time() - since >= quiet:
                break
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


def cannot_run(doc):
    """A script's exit status when it cannot run here: 2 and its usage
    without one argument (the build folder), 77 (skipped) without tmux;
    None when it can."""
    if len(sys.argv) != 2:
        print(doc)
        return 2
    if shutil.which("tmux") is None:
        print("tmux not found: skipped")
        return 77
    return None


def run_checks(pane, work, checks):
    """Runs checks(): "ok" and 0, or the failure and 1; the pane and the
    work folder go either way."""
    try:
        checks()
        print("ok")
        return 0
    except AssertionError as e:
        print("FAILED:", e)
        return 1
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)
