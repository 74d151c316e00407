#!/usr/bin/env python3
"""The shell completions of typelark, run in the real bash and fish: the
options, the shells after --shell, and for a bare word the data files of
the user's data folder ($XDG_DATA_HOME/typelark when that is absolute,
else ~/.local/share/typelark), never its folders; zsh's file must at least
parse. Exits 77 (skipped) when bash is missing.

usage: completion_check.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def bash_complete(src, words, env):
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _typelark; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "_", src] + words,
                       capture_output=True, text=True, env=env)
    check(r.returncode == 0 and r.stderr == "", "bash: %r" % r.stderr)
    return sorted(x for x in r.stdout.split("\n") if x)


def fish_complete(src, line, env):
    r = subprocess.run(["fish", "--no-config", "-c", 'source $argv[1]; complete -C"$argv[2]"', src, line],
                       capture_output=True, text=True, env=env)
    check(r.returncode == 0 and r.stderr == "", "fish: %r" % r.stderr)
    return sorted(x.split("\t")[0] for x in r.stdout.split("\n") if x)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if not shutil.which("bash"):
        print("bash is missing; skipped")
        sys.exit(SKIP)
    comp = os.path.join(os.path.abspath(sys.argv[1]), "completions")
    work = tempfile.mkdtemp(prefix="tl-complete-")
    try:
        xdg = os.path.join(work, "xdg")
        home = os.path.join(work, "home")
        for d, names in ((os.path.join(xdg, "typelark"), ["notes.dat", "other.dat"]),
                         (os.path.join(home, ".local/share/typelark"), ["homefile.dat"])):
            os.makedirs(os.path.join(d, "folder.dat"))
            for n in names:
                open(os.path.join(d, n), "w").close()
        env = dict(os.environ, XDG_DATA_HOME=xdg, HOME=home)
        relative = dict(env, XDG_DATA_HOME="xdg")
        bash = os.path.join(comp, "typelark.bash")
        cases = [
            ("an option", ["typelark", "--pr"], env, ["--print"]),
            ("the short options", ["typelark", "-X"], env, ["-X0", "-X1"]),
            ("the shells after --shell", ["typelark", "--shell", ""], env, ["bash", "fish", "zsh"]),
            ("nothing after --name", ["typelark", "--add", "--name", ""], env, []),
            ("the options of --add", ["typelark", "--a"], env, ["--add"]),
            ("data files of the user's folder, no folders", ["typelark", ""], env, ["notes.dat", "other.dat"]),
            ("a prefix", ["typelark", "-T", "no"], env, ["notes.dat"]),
            ("a relative XDG_DATA_HOME is not the place", ["typelark", ""], relative, ["homefile.dat"]),
        ]
        for title, words, e, want in cases:
            got = bash_complete(bash, words, e)
            check(got == want, "bash, %s: %r, wanted %r" % (title, got, want))
        got = bash_complete(bash, ["typelark", os.path.join(xdg, "typelark", "n")], env)
        check(got == [os.path.join(xdg, "typelark", "notes.dat")], "bash, a path: %r" % got)

        fish = os.path.join(comp, "typelark.fish")
        if shutil.which("fish"):
            for title, line, e, want in [
                ("an option", "typelark --pr", env, ["--print"]),
                ("the shells after --shell", "typelark --shell ", env, ["bash", "fish", "zsh"]),
                ("data files of the user's folder", "typelark no", env, ["notes.dat"]),
                ("a relative XDG_DATA_HOME is not the place", "typelark h", relative, ["homefile.dat"]),
            ]:
                got = fish_complete(fish, line, e)
                check(got == want, "fish, %s: %r, wanted %r" % (title, got, want))
        if shutil.which("zsh"):
            r = subprocess.run(["zsh", "-n", os.path.join(comp, "_typelark")], capture_output=True, text=True)
            check(r.returncode == 0, "zsh: %r" % r.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
