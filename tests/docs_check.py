#!/usr/bin/env python3
"""Every option that `typelark --help` names is also in what a user reads
about it: the manual page, the README's table of options, the command line
part of the help file (F1), and what the shell completions offer for `-` in
the real bash and fish (zsh's file by its text); and every line of the
help file fits the 78 columns F1 shows it in. The options are taken from
the usage text as the program prints it, so an option added there and
nowhere else is found.

usage: docs_check.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from completion_check import bash_complete, fish_complete  # noqa: E402


def usage_options(program):
    out = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    found = []
    for tok in re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)(\[?=)?", out):
        opt, eq = tok
        if opt == "-Xn":
            names = ["-X0", "-X1"]
        else:
            names = [opt + ("=" if eq else "")]
        for n in names:
            if n not in found:
                found.append(n)
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    src, build = (os.path.abspath(a) for a in sys.argv[1:])
    opts = usage_options(os.path.join(build, "typelark"))
    # A mistake in the parsing above would make every check below vacuous.
    for must in ("-T", "-F", "-K", "-K=", "-W=", "-X0", "-X1", "-R", "--print", "--add", "--help"):
        assert must in opts, "the usage text lost %s: %r" % (must, opts)

    def read(*path):
        with open(os.path.join(src, *path), encoding="utf-8") as f:
            return f.read()

    man = read("man", "typelark.1").replace("\\-", "-").replace("\\fI", "").replace("\\fB", "").replace("\\fP", "")
    readme_rows = [l for l in read("README.md").split("\n") if l.startswith("| `")]
    hlp = read("data", "TYPELARK.HLP")
    help_cmdline = hlp[hlp.index("THE COMMAND LINE"):]
    zsh = read("completions", "_typelark")
    env = dict(os.environ, HOME="/nonexistent", XDG_DATA_HOME="")
    bash = set(bash_complete(os.path.join(src, "completions", "typelark.bash"), ["typelark", "-"], env))
    fish = None
    if shutil.which("fish"):
        fish = set(fish_complete(os.path.join(src, "completions", "typelark.fish"), "typelark -", env))

    missing = []
    for o in opts:
        bare = o.rstrip("=")
        word = re.compile(r"(?<![\w-])" + re.escape(bare) + r"(?![\w-])")
        places = {
            "man/typelark.1": bool(word.search(man)),
            "README's options": any(word.search(r.split("|")[1]) for r in readme_rows),
            "TYPELARK.HLP's command line": bool(word.search(help_cmdline)),
            "zsh completion": ("'" + bare) in zsh,
            "bash completion": any(c == bare or c.startswith(bare + "=") or c.startswith(bare) and o.endswith("=")
                                   for c in bash),
        }
        if fish is not None:
            places["fish completion"] = any(c == bare or c.startswith(bare) for c in fish)
        missing += ["%s is not in %s" % (o, p) for p, ok in places.items() if not ok]
    # F1 shows the help full screen: on 80 columns, 78 inside the frame.
    for n, line in enumerate(hlp.split("\n"), 1):
        cols = sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
                   for c in line)
        if cols > 78:
            missing.append("TYPELARK.HLP line %d is %d columns wide, the help shows 78" % (n, cols))
    if missing:
        raise AssertionError("\n".join(missing))
    print("ok: %s" % " ".join(opts))


if __name__ == "__main__":
    main()
