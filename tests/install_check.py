#!/usr/bin/env python3
"""The installed programs, as a user of the install meets them.

cmake --install with DESTDIR into a scratch prefix must put exactly the
programs, the help file and the samples, the two man pages (gzipped), the
README, copyright and changelog, and the completions of bash, zsh and fish
where they belong. The installed typelark and tl2html answer --help and
--version, and refuse a long option they do not know; man -l reads both pages; in tmux, the installed typelark -T finds
a bare name in a scratch XDG_DATA_HOME, the sample in its share folder when
the user has none of that name, and its help file there (F1).

usage: install_check.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from tmuxpane import TmuxPane, check

SKIP = 77
PREFIX = "/opt/typelark-test"
INSTALLED = {
    "bin/typelark", "bin/tl2html",
    "share/typelark/TYPELARK.HLP", "share/typelark/sample.dat", "share/typelark/phones.dat",
    "share/man/man1/typelark.1.gz", "share/man/man1/tl2html.1.gz",
    "share/doc/typelark/README.md", "share/doc/typelark/copyright", "share/doc/typelark/changelog.gz",
    "share/bash-completion/completions/typelark", "share/zsh/vendor-completions/_typelark",
    "share/fish/vendor_completions.d/typelark.fish",
}


def run(*args, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)


def files_under(top):
    found = set()
    for d, _, names in os.walk(top):
        for n in names:
            found.add(os.path.relpath(os.path.join(d, n), top))
    return found


def wait_for(pane, text, timeout=10.0):
    end = time.time() + timeout
    while time.time() < end:
        s = pane.screen()
        if text in s:
            return s
        time.sleep(0.05)
    raise AssertionError("never saw %r; screen:\n%s" % (text, pane.screen()))


def options(root):
    tl, t2 = os.path.join(root, "bin/typelark"), os.path.join(root, "bin/tl2html")
    for prog, usage, version in ((tl, "typelark [data-file]", "typelark 1.20\n"),
                                 (t2, "TL2HTML infile [outfile]", "tl2html 1.00\n")):
        r = run(prog, "--help")
        check(r.returncode == 0 and usage in r.stdout and r.stderr == "",
              "%s --help: %d %r %r" % (prog, r.returncode, r.stdout, r.stderr))
        r = run(prog, "--version")
        check(r.returncode == 0 and r.stdout == version and r.stderr == "",
              "%s --version: %d %r %r" % (prog, r.returncode, r.stdout, r.stderr))
        r = run(prog, "--vers")
        check(r.returncode == (255 if prog == tl else 1) and "Argument error:--vers" in r.stdout,
              "%s --vers: %d %r" % (prog, r.returncode, r.stdout))
    for page in ("typelark.1.gz", "tl2html.1.gz"):
        r = run("man", "-l", os.path.join(root, "share/man/man1", page), env=dict(os.environ, MANPAGER="cat"))
        check(r.returncode == 0 and "NAME" in r.stdout and "EXIT STATUS" in r.stdout and r.stderr == "",
              "man -l %s: %d %r" % (page, r.returncode, r.stderr))


def in_terminal(root, work):
    xdg = os.path.join(work, "xdg")
    os.makedirs(os.path.join(xdg, "typelark"))
    with open(os.path.join(xdg, "typelark", "mine.dat"), "w") as f:
        f.write("Mine".ljust(30) + "my own text\r\n")
    prog = os.path.join(root, "bin/typelark")
    pane = TmuxPane("tl-install", work, "env PS1='tl$ ' XDG_DATA_HOME=%s sh" % xdg)
    try:
        wait_for(pane, "tl$")
        pane.line("%s -T mine.dat; echo rc=$?" % prog)
        s = wait_for(pane, "my own text")
        # The window's foot shows as much of the path as fits.
        check(os.path.join(xdg, "typelark", "mine.dat")[:60] in s, "the window does not name the user's file", s)
        pane.send("F1")
        s = wait_for(pane, "Esc closes this help")
        pane.send("Escape")
        wait_for(pane, "rc=0")
        pane.line("clear; %s -T sample.dat; echo rc=$?" % prog)
        s = wait_for(pane, "Address, home")
        check(os.path.join(root, "share/typelark/sample.dat")[:60] in s, "the sample is not the installed one", s)
        pane.send("Escape")
        wait_for(pane, "rc=0")
    finally:
        pane.close()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tl-install-")
    try:
        dest = os.path.join(work, "dest")
        r = run("cmake", "--install", build, "--prefix", PREFIX, env=dict(os.environ, DESTDIR=dest))
        check(r.returncode == 0, "cmake --install failed: %s %s" % (r.stdout, r.stderr))
        root = dest + PREFIX
        got = files_under(root)
        check(got == INSTALLED, "installed %s; missing %s" % (sorted(got - INSTALLED), sorted(INSTALLED - got)))
        check(files_under(dest) == {os.path.join(PREFIX[1:], f) for f in INSTALLED},
              "files installed outside the prefix")
        options(root)
        if shutil.which("tmux"):
            in_terminal(root, work)
        else:
            print("tmux is missing; the terminal checks are skipped")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
