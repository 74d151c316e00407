#!/usr/bin/env python3
"""Placeholders with choices as a user meets them: typelark resident over
bash in a tmux pane of 80 x 25.

After "cd" into a scratch git repository, "git checkout {{branch$ git branch
--format='%(refname:short)'}}" lists that repository's branches in the window
(not those of the directory typelark was started in); typing filters them,
Enter puts the finished command on the shell's line, not run. A command
has no terminal (it cannot open /dev/tty). A fixed list filtered by typing
gives the choice under the bar. A data file that others may write runs
nothing and says so in the footer. Exits 77 (skipped) when tmux or git is
missing.

usage: choices_tmux.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from tmuxpane import TmuxPane, cannot_run, check, choose, quiet_shell, rec, resident, shell_line

PROMPT = "tl$ "
TITLE = "Typelark"

ENTRIES = [
    rec("Checkout", "git checkout {{branch$ git branch --format='%(refname:short)'}}"),
    rec("Env", "deploy {{env:dev|staging|prod}}"),
    rec("Tty", "{{t$ if (: </dev/tty) 2>/dev/null; then echo has-tty; else echo no-tty; fi}}"),
]


class Pane(TmuxPane):
    def __init__(self, workdir, shell):
        super().__init__("tl-choices", workdir, "env PS1='%s' SHELL=%s %s" % (PROMPT, shell, shell))


def scratch_repo(path):
    def git(*args):
        subprocess.run(["git", "-C", path, "-c", "user.name=t", "-c", "user.email=t@example.org", *args],
                       check=True, capture_output=True)
    git("init", "-q", "-b", "trunk")
    git("commit", "-q", "--allow-empty", "-m", "first")
    for b in ("feature-login", "fix-typo"):
        git("branch", b)


def branches_of_the_repository(pane, repo):
    pane.line('cd %s; clear; echo "in-$PWD"' % repo)
    pane.wait_for("in-" + repo)
    pane.hotkey()
    choose(pane, ENTRIES, "Checkout")
    pane.send("Enter")
    s = pane.wait_for("fix-typo")
    for b in ("feature-login", "fix-typo", "trunk"):
        check(b in s, "branch %s not listed" % b, s)
    check("3/3" in s, "no count of the choices", s)
    pane.send("-l", "typo")
    s = pane.wait_until(lambda s: "1/3" in s)
    check("feature-login" not in s and "fix-typo" in s, "the list is not filtered", s)
    pane.send("Enter")
    line = shell_line(pane, PROMPT, PROMPT + "git checkout fix-typo")
    check(line == PROMPT + "git checkout fix-typo", "typed %r" % line, pane.screen())
    pane.send("C-u")


def fixed_list(pane):
    pane.line("clear")
    pane.hotkey()
    choose(pane, ENTRIES, "Env")
    pane.send("Enter")
    s = pane.wait_for("env:")
    check("staging" in s and "prod" in s, "the choices are not shown", s)
    pane.send("-l", "stg")
    pane.wait_until(lambda s: "1/3" in s)
    pane.send("Enter")
    line = shell_line(pane, PROMPT, PROMPT + "deploy staging")
    check(line == PROMPT + "deploy staging", "typed %r" % line, pane.screen())
    pane.send("C-u")


def no_terminal(pane):
    pane.line("clear")
    pane.hotkey()
    choose(pane, ENTRIES, "Tty")
    pane.send("Enter")
    s = pane.wait_for(("no-tty", "has-tty"))
    check("no-tty" in s, "the command had a terminal", s)
    pane.send("Enter")
    line = shell_line(pane, PROMPT, PROMPT + "no-tty")
    check(line == PROMPT + "no-tty", "typed %r" % line, pane.screen())
    pane.send("C-u")


def others_may_write(pane, data):
    os.chmod(data, 0o666)
    pane.line("clear")
    pane.hotkey()
    choose(pane, ENTRIES, "Checkout")
    pane.send("Enter")
    s = pane.wait_for("not run")
    check("branch: not run: others may write the data file" in s, "no reason shown", s)
    check("fix-typo" not in s, "the command ran", s)
    pane.send("-l", "x")
    pane.send("Enter")
    line = shell_line(pane, PROMPT, PROMPT + "git checkout x")
    check(line == PROMPT + "git checkout x", "typed %r" % line, pane.screen())
    pane.send("C-u")
    os.chmod(data, 0o600)


def main():
    status = cannot_run(__doc__)
    if status is not None:
        return status
    if not shutil.which("git"):
        print("git is missing")
        return 77
    prog = os.path.join(os.path.abspath(sys.argv[1]), "typelark")
    work = tempfile.mkdtemp(prefix="tl-choices-")
    repo = tempfile.mkdtemp(prefix="tl-choices-repo-")
    scratch_repo(repo)
    data = os.path.join(work, "data.dat")
    with open(data, "wb") as f:
        f.write("".join(e + "\r\n" for e in ENTRIES).encode())
    os.chmod(data, 0o600)
    tools = tempfile.mkdtemp(prefix="tl-choices-sh-")
    pane = Pane(work, quiet_shell(tools))
    try:
        pane.wait_for(PROMPT.strip())
        resident(pane, "clear; %s %s" % (prog, data))
        branches_of_the_repository(pane, repo)
        fixed_list(pane)
        no_terminal(pane)
        others_may_write(pane, data)
        pane.line("exit")
        print("ok")
        return 0
    finally:
        pane.close()
        for d in (work, repo, tools):
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
