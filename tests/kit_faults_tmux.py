#!/usr/bin/env python3
"""The resident kit when things go wrong, in tmux: copies killed by
signals, a taken socket directory, a program that stops reading while text
is typed into it, suspend and continue, a slow client of the socket.

Each check prints one line; the script exits 1 on the first failure, 77
(skipped) without tmux."""
import argparse
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kit_tmux import Pane, check, wait_file  # noqa: E402


def sockets(p):
    return sorted(glob.glob(os.path.join(p.tmp, "typelark", "kit.*")))


def wait_until(cond, timeout=5.0):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.03)
    return cond()


def start_copy(p, prog, log):
    """Starts the stand-in resident in the pane; returns its pid."""
    before = set(sockets(p))
    p.line("SHELL=/bin/sh PS1='inner$ ' KIT_STUB_LOG=%s %s; echo status=$?" % (log, prog))
    p.wait_for(r"inner\$ ?$")
    check(wait_until(lambda: len(set(sockets(p)) - before) == 1), "a copy starts, with a socket of its own")
    new = (set(sockets(p)) - before).pop()
    return int(new.rsplit(".", 1)[1]), new


def run_sockets(prog):
    p = Pane()
    try:
        log = os.path.join(p.tmp, "log")
        pid, sock = start_copy(p, prog, log)
        os.kill(pid, signal.SIGTERM)
        p.wait_for(r"^outer\$ ?$")
        check(not os.path.exists(sock), "SIGTERM: the copy's socket is gone")
        pid, sock = start_copy(p, prog, log)
        os.kill(pid, signal.SIGKILL)
        p.wait_for(r"^outer\$ ?$")
        check(os.path.exists(sock), "SIGKILL leaves the socket behind")
        pid2, sock2 = start_copy(p, prog, log)
        check(not os.path.exists(sock) and os.path.exists(sock2), "the next copy removes it, and keeps its own")
        p.line("exit")
        p.wait_for(r"status=0")
        check(sockets(p) == [], "a copy that ends leaves no socket")
    finally:
        p.close()


def run_taken_dir(prog):
    """/tmp/typelark-UID (here under TMPDIR) belongs to someone else."""
    p = Pane()
    try:
        tmp = os.path.join(p.tmp, "t")
        os.mkdir(tmp)
        shared = os.path.join(tmp, "typelark-%d" % os.getuid())
        os.mkdir(shared, 0o777)
        os.chmod(shared, 0o777)
        if os.getuid() == 0:
            os.chown(shared, 65534, 65534)
        log = os.path.join(p.tmp, "log")
        p.line("unset XDG_RUNTIME_DIR; export TMPDIR=%s" % tmp)
        p.line("SHELL=/bin/sh PS1='inner$ ' KIT_STUB_LOG=%s %s; echo status=$?" % (log, prog))
        p.wait_for(r"inner\$ ?$")
        own = glob.glob(shared + "-*/kit.*")
        check(len(own) == 1, "a taken shared directory: the copy goes resident in one of its own (%s)" % own)
        p.keys("M-A")
        check(wait_file(log, r"^popup$") is not None, "and the hotkey works")
        p.wait_for(r"kit stub: Esc")
        p.keys("Escape")
        p.settle()
        p.line("exit")
        p.wait_for(r"status=0")
        check(glob.glob(shared + "-*") == [], "its own directory is removed at the end")
    finally:
        p.close()


def slow_client(path, data, gap, result):
    """Sends data one byte every gap seconds; result gets the reply."""
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.connect(path)
    try:
        for b in data:
            c.send(bytes([b]))
            time.sleep(gap)
        c.settimeout(3)
        result.append(c.recv(256).decode())
    except OSError as e:
        result.append("error: %s" % e)
    finally:
        c.close()


def run_slow_client(prog):
    """A same-user client sending one byte every 40 ms must not freeze the
    relay: typing echoes while it sends."""
    import threading
    import statistics
    p = Pane()
    try:
        log = os.path.join(p.tmp, "log")
        pid, sock = start_copy(p, prog, log)
        stuck, ok = [], []
        t1 = threading.Thread(target=slow_client, args=(sock, b"x" * 100, 0.04, stuck))
        t2 = threading.Thread(target=slow_client, args=(sock, b"HOTKEY\n", 0.04, ok))
        t1.start()
        t2.start()
        lat = []
        sent_all_while_sending = True
        for i in range(8):
            word = "tick%d" % i
            t0 = time.time()
            p.keys("-l", word)
            p.wait_for(word, timeout=10)
            lat.append(time.time() - t0)
            p.keys("C-u")
        sent_all_while_sending = t1.is_alive()
        t1.join()
        t2.join()
        print("     echo latency while a client sends a byte every 40 ms: median %.0f ms, max %.0f ms (8 rounds)"
              % (statistics.median(lat) * 1000, max(lat) * 1000))
        check(sent_all_while_sending, "typing echoes while the slow client is still sending (4 s)")
        check(ok == ["OK 30\n"], "a slow but whole request is answered: %r" % ok)
        check(stuck in (["ERR\n"], [""]) or (stuck and stuck[0].startswith("error")),
              "one that never ends is cut off at its deadline: %r" % stuck)
        p.line("exit")
        p.wait_for(r"status=0")
    finally:
        p.close()


def switches(pid):
    """Context switches of a process so far: how often it woke."""
    n = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.endswith("ctxt_switches:\t" + line.split("\t")[-1]) and "ctxt_switches" in line:
                n += int(line.split()[-1])
    return n


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])


def stuff_into(p, log, what):
    """Runs `what` in the inner shell, then types the stand-in's line into it."""
    p.line(what)
    time.sleep(0.3)
    n = sum(1 for l in open(log) if l.strip() == "popup") if os.path.exists(log) else 0
    p.keys("M-A")
    check(wait_file(log, r"(^popup$\n(.*\n)*){%d}" % (n + 1)) is not None, "the hotkey pops up over " + what)
    p.wait_for(r"kit stub: Esc")
    p.keys("u")


def run_stuck(prog):
    """Typing into a program that does not read never locks the keyboard."""
    p = Pane()
    try:
        log = os.path.join(p.tmp, "log")
        pid, sock = start_copy(p, prog, log)
        stuff_into(p, log, "tail -f /dev/null")
        time.sleep(0.5)
        s0, c0, t0 = switches(pid), cpu_ticks(pid), time.time()
        time.sleep(2.0)
        s1, c1, t1 = switches(pid), cpu_ticks(pid), time.time()
        hz = os.sysconf("SC_CLK_TCK")
        print("     while the text waits: %.0f wake-ups a second, CPU %.1f %% (2 s)"
              % ((s1 - s0) / (t1 - t0), 100.0 * (c1 - c0) / hz / (t1 - t0)))
        check((s1 - s0) / (t1 - t0) < 200, "no busy waiting while the program does not read")
        t0 = time.time()
        p.keys("C-c")
        p.wait_for(r"inner\$ ?$", timeout=5)
        took = time.time() - t0
        print("     Ctrl-C to the prompt: %.0f ms" % (took * 1000))
        # Behind the unread text it would never arrive; a loaded machine
        # still answers well inside this.
        check(took < 1.5, "Ctrl-C reaches tail at once (%.0f ms), and the rest of the text is dropped" % (took * 1000))
        p.line("echo after")
        p.wait_for(r"^after$")
        check("two" not in p.capture(), "the text still to be typed is dropped, not typed into the shell")

        # Other keys wait behind the text while the program reads nothing,
        # then the text is dropped with the bell and the keys go on.
        p.line("clear")
        p.wait_for(r"^inner\$ ?$")
        stuff_into(p, log, "sleep 3")
        p.keys("-l", "zz")
        p.wait_for(r"one$", timeout=8)
        p.keys("Enter")
        p.wait_for(r"zz: not found", timeout=5)
        check("two" not in p.capture(), "a key typed meanwhile waits, then the rest of the text is dropped")
        bell = p.tmux("display-message", "-p", "-t", "0", "#{window_bell_flag}").strip()
        check(bell == "1", "with the bell (window_bell_flag %r)" % bell)
        p.keys("C-u")
        p.line("echo hotkey-still-works")
        p.wait_for(r"^hotkey-still-works$")
        n = sum(1 for l in open(log) if l.strip() == "popup")
        p.keys("M-A")
        check(wait_file(log, r"(^popup$\n(.*\n)*){%d}" % (n + 1)) is not None, "and the hotkey works after it")
        p.wait_for(r"kit stub: Esc")
        p.keys("Escape")
        p.settle()
        p.line("exit")
        p.wait_for(r"status=0")
    finally:
        p.close()


def pane_stty(p):
    tty = p.tmux("display-message", "-p", "-t", "0", "#{pane_tty}").strip()
    return subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True).stdout


def raw(p):
    """Raw as the copy sets it: no signals from keys and no output
    processing, which a shell's line editor never turns off."""
    f = pane_stty(p).split()
    return "-isig" in f and "-opost" in f


def run_suspend(prog):
    """kill -TSTP, or -STOP and -CONT, of the copy, then fg."""
    p = Pane()
    try:
        log = os.path.join(p.tmp, "log")
        pid, sock = start_copy(p, prog, log)
        check(raw(p), "resident: the terminal is raw")
        for stop, name in ((signal.SIGTSTP, "TSTP"), (signal.SIGSTOP, "STOP")):
            os.kill(pid, stop)
            p.wait_for(r"Stopped", timeout=5)
            p.wait_for(r"outer\$ ?$", timeout=5)
            check(not raw(p), "%s: the outer shell has its terminal back as it was (stty -a)" % name)
            p.line("stty -a | tr ' ' '\\n' | grep -x -- '-\\?icanon' | sed 's/^/mode=/'")
            p.wait_for(r"^mode=-?icanon$")
            check("mode=icanon" in p.capture(), "and a command there runs in cooked mode")
            p.line("clear; fg")
            check(wait_until(lambda: raw(p)), "fg after %s: raw again (stty -a)" % name)
            n = sum(1 for l in open(log) if l.strip() == "popup")
            p.keys("M-A")
            check(wait_file(log, r"(^popup$\n(.*\n)*){%d}" % (n + 1)) is not None,
                  "and the hotkey works, not typed as ^[A")
            p.wait_for(r"kit stub: Esc")
            p.keys("Escape")
            p.settle()
            p.line("echo inner-works")
            p.wait_for(r"^inner-works$")
        # The shell went on with the rest of the command line when the copy
        # stopped: the end shows as the outer prompt.
        p.line("clear; exit")
        p.wait_for(r"^outer\$ ?$")
        check(not raw(p), "the end leaves the terminal as it was")
    finally:
        p.close()


def run_suspend_test_mode(prog):
    """typelark -T stopped with its window open, then fg: the outer shell
    gets a cooked terminal meanwhile, and the window comes back."""
    p = Pane()
    try:
        data = os.path.join(p.tmp, "t.dat")
        with open(data, "w") as f:
            f.write("Home                          1 Main Street\r\nWork                          2 Side Road\r\n")
        p.line("%s -T %s; echo rc=$?" % (prog, data))
        p.wait_for(r"Work\s+2 Side Road")
        shell = int(p.tmux("display-message", "-p", "-t", "0", "#{pane_pid}").strip())
        pid = int(subprocess.run(["pgrep", "-P", str(shell)], capture_output=True, text=True).stdout.split()[0])
        os.kill(pid, signal.SIGTSTP)
        p.wait_for(r"Stopped")
        check(not raw(p), "stopped: the shell has the terminal as it was")
        p.line("fg")
        check(wait_until(lambda: raw(p)), "fg: raw again")
        # Back at once, before any key.
        check(wait_until(lambda: "Typelark 1.20" in p.capture() and re.search(r"Work\s+2 Side Road", p.capture())),
              "fg: the window is back before any key")
        p.keys("Down")
        p.wait_for(r"Work\s+2 Side Road")
        time.sleep(0.3)
        screen = p.capture()
        check("Typelark 1.20" in screen and "Data file:" not in screen and "Stopped" not in screen,
              "the whole window is there after the next key, on its own screen")
        p.keys("Escape")
        p.wait_for(r"^outer\$ ?$")
    finally:
        p.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--prog", required=True)
    ap.add_argument("--part", required=True)
    a = ap.parse_args()
    if not shutil.which("tmux"):
        print("skip: no tmux")
        sys.exit(77)
    {"sockets": run_sockets, "taken": run_taken_dir, "slow": run_slow_client, "stuck": run_stuck, "suspend": run_suspend, "suspend_test_mode": run_suspend_test_mode}[a.part](a.prog)


if __name__ == "__main__":
    main()
