#!/usr/bin/env python3
"""The filter's first screen against fzf's first frame, on the same files
and queries, in one run.

Each program runs on a pseudo-terminal of 80 x 25, read through pyte (a
terminal emulator, so a count drawn as changed cells only is read as the
screen shows it), with the file loaded:
`typelark FILE -T -F` until its footer shows N/N, `fzf < FILE` until its
count shows N/N. Then the whole query is written at once, as a fast typist
or a paste gives it, and the time is taken until the screen shows the
query's own count, M/N: the first screen of that query's results (for
typelark, keys typed during a scan stop it and start the next). The rounds
are interleaved, so the machine's noise falls on both alike; medians are
printed, with the ratio.

fzf and pyte (python3-pyte) are installed for this benchmark only (apt, as
root or through sudo); Typelark needs neither.

usage: filter_frame.py BUILD_DIR [ROUNDS]
"""
import fcntl
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from filter_fzf import count, make_file  # noqa: E402
from print_start import ensure_fzf  # noqa: E402


def ensure_pyte():
    try:
        import pyte  # noqa: F401
        return
    except ImportError:
        pass
    # Debian's package, for Debian's Python; another Python finds it there too.
    if not os.path.isdir("/usr/lib/python3/dist-packages/pyte"):
        root = [] if os.getuid() == 0 else ["sudo"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(root + ["apt-get", "install", "-y", "-q", "python3-pyte"], check=True, env=env,
                       stdout=subprocess.DEVNULL)
    sys.path.append("/usr/lib/python3/dist-packages")

QUERIES = ["gco", "git checkout", "'make !test", "xyzzy"]


class Term:
    """A program on a fresh pty of 80 x 25, its controlling terminal."""

    def __init__(self, cmd, stdin_path=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        os.set_blocking(self.master, False)
        stdin = open(stdin_path, "rb") if stdin_path else slave
        env = dict(os.environ, TERM="xterm-256color")
        env.pop("FZF_DEFAULT_OPTS", None)
        env.pop("FZF_DEFAULT_COMMAND", None)
        self.p = subprocess.Popen(cmd, stdin=stdin, stdout=slave, stderr=slave, start_new_session=True,
                                  env=env, preexec_fn=lambda: fcntl.ioctl(1, termios.TIOCSCTTY, 0))
        if stdin_path:
            stdin.close()
        os.close(slave)
        import pyte

        class Screen(pyte.Screen):
            # pyte 0.8 passes `private` for CSI > ... m, and then fails on it.
            def select_graphic_rendition(self, *attrs, private=False):
                if not private:
                    super().select_graphic_rendition(*attrs)

        self.screen = Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.seen = ""

    def wait(self, marker, timeout=30):
        """Seconds until the screen shows marker; None when it never did."""
        t0 = time.perf_counter()
        end = t0 + timeout
        while time.perf_counter() < end:
            r, _, _ = select.select([self.master], [], [], 0.2)
            if r:
                try:
                    data = os.read(self.master, 1 << 16)
                except OSError:
                    break
                self.stream.feed(data)
                self.seen = "\n".join(self.screen.display)
                if marker in self.seen:
                    return time.perf_counter() - t0
        return None

    def write(self, data):
        os.write(self.master, data)

    def close(self):
        self.p.kill()
        self.p.wait()
        os.close(self.master)


def frame(cmd, stdin_path, total, query, matches):
    """Seconds from writing the query to the screen showing matches/total."""
    t = Term(cmd, stdin_path)
    if matches == total:
        raise RuntimeError("a query that matches everything shows no new count")
    try:
        if t.wait("%d/%d" % (total, total)) is None:
            raise RuntimeError("%s never showed %d/%d: %s" % (cmd[0], total, total, t.seen))
        time.sleep(0.2)   # both idle before the keys
        while select.select([t.master], [], [], 0)[0]:
            t.stream.feed(os.read(t.master, 1 << 16))
        t0 = time.perf_counter()
        t.write(query.encode())
        took = t.wait("%d/%d" % (matches, total))
        if took is None:
            raise RuntimeError("%s never showed %d/%d for %r: %s" % (cmd[0], matches, total, query, t.seen))
        return time.perf_counter() - t0
    finally:
        t.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    prog = os.path.join(build, "typelark")
    printer = os.path.join(build, "bench", "filter_print")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    ensure_fzf()
    ensure_pyte()
    work = tempfile.mkdtemp(prefix="tl-frame-bench-")
    try:
        files = []
        p = os.path.join(work, "entries100k.dat")
        files.append((p, make_file(p, entries=100000)))
        p = os.path.join(work, "100mb.dat")
        files.append((p, make_file(p, size=100 * 1000 * 1000)))
        print("%d rounds, interleaved; ms from the query's keys to its first screen (medians); %d cores" %
              (rounds, os.cpu_count()))
        for path, total in files:
            print("\n%d entries, %.1f MB" % (total, os.path.getsize(path) / 1e6))
            print("  %-16s %10s %10s %8s %9s" % ("query", "typelark", "fzf", "fzf/tl", "matches"))
            for q in QUERIES:
                m = count([printer, path, q])
                tl, fz = [], []
                for _ in range(rounds):
                    tl.append(frame([prog, path, "-T", "-F"], None, total, q, m))
                    fz.append(frame(["fzf"], path, total, q, m))
                mt, mf = statistics.median(tl) * 1000, statistics.median(fz) * 1000
                print("  %-16s %10.1f %10.1f %8.2f %9d" % (q, mt, mf, mf / mt, m))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
