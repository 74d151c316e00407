#!/usr/bin/env python3
"""Start of the picker: `typelark --print FILE` from its start to its first
frame on a pseudo-terminal, beside `typelark -T FILE` (the same pop-up after
the banner) and `fzf --filter` over the same file (start to end: fzf's
quickest way through a file, with no screen at all), with /bin/true as the
floor of starting any program. The rounds are interleaved, so the machine's
noise falls on all of them alike; medians and ratios to the floor are
printed.

fzf is installed for this benchmark only (apt, as root or through sudo); it
is not something Typelark needs.

usage: print_start.py BUILD_DIR [ROUNDS] [ENTRIES]
"""
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def ensure_fzf():
    if shutil.which("fzf"):
        return
    root = [] if os.getuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(root + ["apt-get", "install", "-y", "-q", "fzf"], check=True, env=env,
                   stdout=subprocess.DEVNULL)


ALT_SCREEN = b"\x1b[?1049h"


def first_frame(cmd, marker):
    """Seconds from starting cmd on a fresh pty (its controlling terminal)
    until `marker` has been written to it; the window is then closed."""
    master, slave = os.openpty()
    os.set_blocking(master, False)
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                         preexec_fn=lambda: __import__("fcntl").ioctl(0, __import__("termios").TIOCSCTTY, 0))
    os.close(slave)
    seen = b""
    took = None
    end = t0 + 10
    while time.perf_counter() < end:
        r, _, _ = select.select([master], [], [], 0.5)
        if r:
            try:
                seen += os.read(master, 65536)
            except OSError:
                break
            # The banner names the file too: only what follows the switch to
            # the alternate screen is the window.
            at = seen.find(ALT_SCREEN)
            if at >= 0 and marker in seen[at:]:
                took = time.perf_counter() - t0
                break
    # Esc closes the window; the pty is drained until the program has
    # ended, since closing a terminal waits for its output to be read.
    os.write(master, b"\x1b")
    end = time.perf_counter() + 5
    while p.poll() is None and time.perf_counter() < end:
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            try:
                os.read(master, 65536)
            except BlockingIOError:
                pass
            except OSError:
                time.sleep(0.01)
    if p.poll() is None:
        p.kill()
        took = None
    p.wait()
    os.close(master)
    if took is None:
        raise RuntimeError("%s never drew %r; it wrote %r" % (cmd, marker, seen[-300:]))
    return took


def whole_run(cmd, stdin_path):
    with open(stdin_path, "rb") as f:
        t0 = time.perf_counter()
        subprocess.run(cmd, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - t0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    entries = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    ensure_fzf()
    work = tempfile.mkdtemp(prefix="tl-bench-")
    try:
        data = os.path.join(work, "bench.dat")
        with open(data, "w", newline="") as f:
            for i in range(entries):
                f.write(("Entry %06d" % i).ljust(30) + "text of entry %d^M\r\n" % i)
        # The window's foot names the file: the last part of the frame drawn.
        marker = b"bench.dat"
        runs = {
            "typelark --print": lambda: first_frame([prog, "--print", data], marker),
            "typelark -T": lambda: first_frame([prog, "-T", data], marker),
            "fzf --filter": lambda: whole_run(["fzf", "--filter", "entry 5000"], data),
            "/bin/true": lambda: whole_run(["/bin/true"], data),
        }
        times = {k: [] for k in runs}
        for _ in range(rounds):
            for k, f in runs.items():
                times[k].append(f())
        floor = statistics.median(times["/bin/true"])
        print("%d rounds, %d entries; median, and as a multiple of starting /bin/true" % (rounds, entries))
        for k, v in times.items():
            m = statistics.median(v)
            print("  %-18s %8.2f ms  x%.1f" % (k, m * 1000, m / floor))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
