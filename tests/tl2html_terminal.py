#!/usr/bin/env python3
"""tl2html on a real terminal: a data file's control bytes never reach it.

Usage: tl2html_terminal.py path/to/tl2html

A skipped text that begins with escape sequences (clear the screen, red pen,
window title) is shown in caret notation; the screen keeps what was on it and
the pen stays as it was.
"""
import os
import subprocess
import sys
import tempfile
import time


def tmux(server, *args):
    return subprocess.run(["tmux", "-L", server, "-f", "/dev/null", *args],
                          capture_output=True, text=True)


def main():
    tl2html = os.path.abspath(sys.argv[1])
    server = f"tl2html-term-{os.getpid()}"
    with tempfile.TemporaryDirectory(prefix="tl2html-term-") as tmp:
        with open(os.path.join(tmp, "esc.dat"), "wb") as f:
            f.write(b"Bad".ljust(30) + b"\x1b[2J\x1b[31m\x1b]2;owned\x07red\r\n")
            f.write(b"Good".ljust(30) + b"plain text\r\n")
        cmd = f"echo BEFORE; {tl2html} esc.dat; echo AFTER; sleep 30"
        r = tmux(server, "new-session", "-d", "-x", "80", "-y", "25", "-c", tmp, cmd)
        if r.returncode != 0:
            print("FAIL: tmux:", r.stderr)
            return 1
        try:
            screen = ""
            for _ in range(100):
                screen = tmux(server, "capture-pane", "-p", "-e").stdout
                if "AFTER" in screen:
                    break
                time.sleep(0.05)
            title = tmux(server, "display-message", "-p", "#{pane_title}").stdout.strip()
        finally:
            sock = tmux(server, "display-message", "-p", "#{socket_path}").stdout.strip()
            tmux(server, "kill-server")
            if sock:
                try:
                    os.remove(sock)
                except OSError:
                    pass
    fails = []
    if "BEFORE" not in screen:
        fails.append("the screen was cleared")
    if "Skipping: ^[[2J^[[31m^[]2;owned^Gred" not in screen:
        fails.append("skipped text not shown in caret notation")
    if "\x1b[31m" in screen:
        fails.append("the pen was changed")
    if title == "owned":
        fails.append("the window title was changed")
    if "2 records read from esc.dat" not in screen:
        fails.append("counts missing")
    for f in fails:
        print("FAIL:", f)
    if fails:
        print(screen)
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
