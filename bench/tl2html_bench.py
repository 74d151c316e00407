#!/usr/bin/env python3
"""tl2html against a plain Python reference that writes the same pages
(bench/tl2html_ref.py), on a generated data file, in interleaved rounds:
wall time and peak memory (maximum resident set) of each, and whether the
pages are byte for byte the same.

usage: tl2html_bench.py BUILD_DIR [MEGABYTES] [ROUNDS]
"""
import filecmp
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def notice():
    src = open(os.path.join(HERE, "..", "notice.h"), encoding="utf-8").read()
    get = lambda k: re.search(r'#define %s "([^"]*)"' % k, src).group(1)
    return get("TL_NOTICE_YEAR"), get("TL_NOTICE_OWNER"), get("TL_NOTICE_ADDRESS")


def make_data(path, size):
    """Plain entries, addresses, mail, accented, Cyrillic and CJK names,
    names ended by a TAB, markup to escape."""
    kinds = [
        lambda i: "Entry %-24d text of entry %d & more <b>words</b>" % (i, i),
        lambda i: "Site %-25d https://example.org/page/%d?a=1&b=2 the site" % (i, i),
        lambda i: "Mail %-25d user%d@example.org write soon" % (i, i),
        lambda i: ("\u00c9l\u00e8ve M\u00fcller %-17d caf\u00e9 cr\u00e8me n\u00b0 %d" % (i, i)),
        lambda i: ("\u0417\u0430\u043f\u0438\u0441\u044c %-23d \u0442\u0435\u043a\u0441\u0442 %d" % (i, i)),
        lambda i: ("\u65e5\u672c\u8a9e %-24d \u540d\u524d %d" % (i, i)),
        lambda i: "ssh\tssh me%d@host -p 22" % i,
    ]
    block, i = [], 0
    while sum(len(b) for b in block) < 1 << 20:
        block.append((kinds[i % len(kinds)](i) + "\r\n").encode())
        i += 1
    block = b"".join(block)
    with open(path, "wb") as f:
        for _ in range(max(1, size // len(block))):
            f.write(block)


def run(cmd, cwd):
    """Wall time, and peak memory as /usr/bin/time tells it: a child of
    Python itself would inherit the peak of the Python process it forked
    from."""
    rss = os.path.join(cwd, "..", "rss")
    t0 = time.monotonic()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, *cmd], cwd=cwd,
                   stdout=subprocess.DEVNULL, check=True)
    took = time.monotonic() - t0
    with open(rss) as f:
        return took, int(f.read().split()[-1]) / 1024.0


def same_pages(a, b):
    names = sorted(os.listdir(a))
    if names != sorted(os.listdir(b)):
        return False, "the page names differ"
    for n in names:
        if not filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False):
            return False, n + " differs"
    return True, "%d pages" % len(names)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    prog = os.path.join(os.path.abspath(sys.argv[1]), "tl2html")
    mb = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    work = tempfile.mkdtemp(prefix="tl-bench-tl2html-")
    try:
        data = os.path.join(work, "data.dat")
        make_data(data, mb << 20)
        ours, ref = {"t": [], "m": []}, {"t": [], "m": []}
        for r in range(rounds):
            for who in ((0, 1) if r % 2 == 0 else (1, 0)):
                out = os.path.join(work, "out%d" % who)
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                cmd = [prog, "../data.dat", "p.htm"] if who == 0 else \
                      [sys.executable, os.path.join(HERE, "tl2html_ref.py"), "../data.dat", "p.htm", *notice()]
                t, m = run(cmd, out)
                d = ours if who == 0 else ref
                d["t"].append(t)
                d["m"].append(m)
            ok, why = same_pages(os.path.join(work, "out0"), os.path.join(work, "out1"))
            if not ok:
                print("the pages are not the same: " + why)
                return 1
        size = os.path.getsize(data) / 1e6
        for label, d in (("tl2html", ours), ("python reference", ref)):
            print("%-17s %6.1f MB: median %6.2f s  min %6.2f  max %6.2f   peak RSS %5.1f MB  (%d rounds)"
                  % (label, size, statistics.median(d["t"]), min(d["t"]), max(d["t"]),
                     statistics.median(d["m"]), rounds))
        print("pages byte for byte the same (%s); reference / tl2html: %.2fx"
              % (why, statistics.median(ref["t"]) / statistics.median(ours["t"])))
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


sys.exit(main())
