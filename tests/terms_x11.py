"""Esc and Alt apart in real terminals under a virtual X server: xterm
(modifyOtherKeys) and kitty (its keyboard protocol), with typelark resident
over a program that records every byte it is given.

In each terminal: the window opened, then Esc and d pressed at once: the
window closes and the program gets d (an escape time would have made them
Alt-D, which deletes the selected entry); the window opened again and
Alt-D pressed: the first entry is deleted; afterwards the terminal still
has the encoding the program had set; and Esc, [ and a pressed at once
close the window and give the program [ and a.

Usage: terms_x11.py BUILD_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tmuxpane import rec  # noqa: E402

# The program under typelark: raw mode, its own encoding set, every byte
# recorded; on q it asks the terminal for its encoding and keeps the answer.
RECORDER = r'''
import os, sys, tty, select
mode, work = sys.argv[1], sys.argv[2]
tty.setraw(0)
os.write(1, b"\033[>4;1m" if mode == "mok" else b"\033[>1u")
os.write(1, b"recorder ready\r\n")
open(os.path.join(work, "ready"), "w").close()
log = open(os.path.join(work, "got"), "ab", buffering=0)
while True:
    b = os.read(0, 1024)
    if not b:
        break
    log.write(b)
    if b"q" in b:
        os.write(1, b"\033[?4m\033[?u\033[c")
        ans = b""
        while not (ans.endswith(b"c") and b"\033[?" in ans[ans.rfind(b"\033"):]):
            r, _, _ = select.select([0], [], [], 2)
            if not r:
                break
            ans += os.read(0, 256)
        open(os.path.join(work, "answer"), "wb").write(ans)
'''

ENTRIES = ["alpha", "bravo", "charlie"]


def wait_file(path, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.05)
    return False


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def window_of(args, env, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        r = subprocess.run(["xdotool", "search", "--sync"] + args, capture_output=True, text=True,
                           timeout=timeout, env=env)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    raise AssertionError("no window for %r" % args)


def one_terminal(name, prog, disp, work, failures):
    data = os.path.join(work, "t.dat")
    with open(data, "w") as f:
        for e in ENTRIES:
            f.write(rec(e, "text of " + e) + "\r\n")
    for n in ("ready", "got", "answer"):
        if os.path.exists(os.path.join(work, n)):
            os.remove(os.path.join(work, n))
    script = os.path.join(work, "recorder.py")
    with open(script, "w") as f:
        f.write(RECORDER)
    shell = os.path.join(work, "shell.sh")
    mode = "mok" if name == "xterm" else "kitty"
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nexec python3 %s %s %s\n" % (script, mode, work))
    os.chmod(shell, 0o755)
    # xterm gives its child a $SHELL of its own choosing: typelark is given
    # the recorder through env.
    env = dict(os.environ, DISPLAY=disp, LANG="C.UTF-8", LIBGL_ALWAYS_SOFTWARE="1")
    for k in ("TMUX", "TYPELARK_SOCKET", "STY"):
        env.pop(k, None)
    title = "tl-x11-%s-%d" % (name, os.getpid())
    if name == "xterm":
        cmd = ["xterm", "-xrm", "XTerm*allowSendEvents: true", "-title", title, "-geometry", "80x25",
               "-e", "env", "SHELL=" + shell, prog, data]
        find = ["--name", title]
    else:
        cmd = ["kitty", "--class", title, "-o", "allow_remote_control=no", "-o", "startup_session=none",
               "env", "SHELL=" + shell, prog, data]
        find = ["--class", title]
    term = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            cwd=work)

    def check(cond, what):
        print(("ok   " if cond else "FAIL ") + name + ": " + what)
        if not cond:
            failures.append(name + ": " + what)

    def key(*keys, delay=12):
        subprocess.run(["xdotool", "key", "--window", win, "--delay", str(delay)] + list(keys),
                       env=env, check=True, timeout=10, stderr=subprocess.DEVNULL)

    try:
        if not wait_file(os.path.join(work, "ready")):
            check(False, "the terminal did not start typelark over the recorder")
            return
        win = window_of(find, env)
        time.sleep(1.0)
        key("alt+shift+a")
        time.sleep(1.0)
        # Esc and d pressed together: xdotool sends them back to back.
        key("Escape", "d", delay=0)
        time.sleep(1.0)
        got = read(os.path.join(work, "got"))
        check(got == b"d", "Esc then d: the program got %r" % got)
        with open(data) as f:
            lines = f.read()
        check(all(e in lines for e in ENTRIES), "Esc then d deleted no entry")

        key("alt+shift+a")
        time.sleep(1.0)
        key("alt+d")
        time.sleep(0.7)
        key("Escape")
        time.sleep(0.7)
        with open(data) as f:
            lines = f.read()
        check("alpha" not in lines and "bravo" in lines, "Alt-D deleted the first entry: %r" % lines)

        key("q")
        wait_file(os.path.join(work, "answer"), 5)
        time.sleep(0.3)
        ans = read(os.path.join(work, "answer"))
        got = read(os.path.join(work, "got"))
        check(got == b"dq", "after the window the program got only its keys: %r" % got)
        if name == "xterm":
            check(b"\033[>4;1m" in ans, "modifyOtherKeys is the program's level 1 again: %r" % ans)
        else:
            check(b"\033[?1u" in ans, "kitty's flags are the program's again: %r" % ans)

        # Esc, [ and a pressed together: under modifyOtherKeys ESC [ is also
        # how a key report begins, but none goes on with a.
        key("alt+shift+a")
        time.sleep(1.0)
        key("Escape", "bracketleft", "a", delay=0)
        time.sleep(1.0)
        got = read(os.path.join(work, "got"))
        check(got == b"dq[a", "Esc then [ and a: the program got %r" % got)
    finally:
        term.terminate()
        try:
            term.wait(5)
        except subprocess.TimeoutExpired:
            term.kill()
            term.wait()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if not all(shutil.which(t) for t in ("Xvfb", "xdotool")):
        print("Xvfb or xdotool not found: skipped")
        return 77
    prog = os.environ.get("TL_PROG") or os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    disp = ":%d" % (100 + os.getpid() % 800)
    xvfb = subprocess.Popen(["Xvfb", disp, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    work = tempfile.mkdtemp(prefix="tl-x11-")
    try:
        time.sleep(1.0)
        for name in ("xterm", "kitty"):
            if shutil.which(name) is None:
                print("%s not found: not tried" % name)
                continue
            sub = os.path.join(work, name)
            os.mkdir(sub)
            one_terminal(name, prog, disp, sub, failures)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("FAILED:", "; ".join(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
