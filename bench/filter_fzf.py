#!/usr/bin/env python3
"""The filter against fzf, on the same files and queries, in one run.

Full ranked result: `filter_print FILE QUERY` (the window's filter, writing
the matching lines best first) against `fzf --filter QUERY < FILE`, both
from start to exit with their output to /dev/null, on a file of 100,000
entries and on one of 100 MB. The rounds are interleaved, so the machine's
noise falls on both alike; medians are printed, with the ratio and how
many lines each found. filter_print's own figure for the ranking alone
(file read, matched, scored, sorted) is printed beside it.

fzf is installed for this benchmark only (apt, as root or through sudo); it
is not something Typelark needs.

usage: filter_fzf.py BUILD_DIR [ROUNDS]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from print_start import ensure_fzf

QUERIES = ["gco", "git checkout", "'make !test", "usr share doc", "cafe", "xyzzy", "e"]

WORDS = ("git checkout commit push pull rebase log diff status branch merge stash make test build "
         "install clean docker run exec compose kubectl get pods describe ssh scp rsync tar gzip curl "
         "wget grep find sed awk sort uniq head tail less vim emacs python node npm cargo go java "
         "systemctl journalctl mount umount chmod chown ls cp mv rm mkdir ln ps kill top df du free "
         "ip ping dig host nc openssl gpg sudo apt dpkg").split()
PATHS = ["/usr/share/doc", "/etc/nginx/sites-enabled", "~/projects/typelark", "/var/log/syslog",
         "./build/tests", "src/main.rs", "feature/filter-as-you-type", "/tmp/out.txt"]
ACCENTED = ["Café", "Crème brûlée", "İstanbul", "Straße", "Ærøskøbing", "Jalapeño", "Škoda", "Zürich"]


def entry(rng, i):
    name = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
    if rng.random() < 0.3:
        name = name.title()
    if rng.random() < 0.05:
        name = rng.choice(ACCENTED) + " " + name
    text = [rng.choice(WORDS) for _ in range(rng.randint(1, 4))]
    if rng.random() < 0.4:
        text.append(rng.choice(PATHS))
    if rng.random() < 0.3:
        text.append("-" + rng.choice("abcdefghlnrvx") * rng.randint(1, 2))
    text.append(str(i))
    return (name[:29].ljust(30) + " ".join(text) + "^M")[:125]


def make_file(path, entries=None, size=None):
    rng = random.Random(24)
    n = 0
    written = 0
    with open(path, "w", encoding="utf-8", newline="") as f:
        while (entries is not None and n < entries) or (size is not None and written < size):
            line = entry(rng, n) + "\r\n"
            f.write(line)
            written += len(line.encode("utf-8"))
            n += 1
    return n


def timed(cmd, stdin_path=None):
    """Seconds from start to exit, standard output to /dev/null; and what
    it wrote on standard error."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        return time.perf_counter() - t0, p.stderr
    finally:
        if stdin_path:
            stdin.close()


def count(cmd, stdin_path=None):
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin:
        out = subprocess.run(cmd, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return out.count(b"\n")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    prog = os.path.join(build, "bench", "filter_print")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    ensure_fzf()
    work = tempfile.mkdtemp(prefix="tl-filter-bench-")
    try:
        p = os.path.join(work, "entries100k.dat")
        n = make_file(p, entries=100000)
        files = {"%d entries, %.1f MB" % (n, os.path.getsize(p) / 1e6): p}
        p = os.path.join(work, "100mb.dat")
        n = make_file(p, size=100 * 1000 * 1000)
        files["%d entries, %.1f MB" % (n, os.path.getsize(p) / 1e6)] = p
        print("%d rounds, interleaved; medians in ms; %d cores" % (rounds, os.cpu_count()))
        for label, path in files.items():
            with open(path, "rb") as f:   # both read it from the page cache
                while f.read(1 << 20):
                    pass
            print("\n%s" % label)
            print("  %-16s %10s %10s %10s %8s %9s %9s" %
                  ("query", "typelark", "(ranking)", "fzf", "fzf/tl", "tl lines", "fzf lines"))
            for q in QUERIES:
                tl, rank, fz = [], [], []
                for _ in range(rounds):
                    t, err = timed([prog, "-t", path, q])
                    tl.append(t)
                    rank.append(float(err.decode().strip() or "nan") / 1000)
                    t, _ = timed(["fzf", "--filter", q], path)
                    fz.append(t)
                mt, mr, mf = (statistics.median(v) * 1000 for v in (tl, rank, fz))
                print("  %-16s %10.1f %10.1f %10.1f %8.2f %9d %9d" %
                      (q, mt, mr, mf, mf / mt, count([prog, path, q]), count(["fzf", "--filter", q], path)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
