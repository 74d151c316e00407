#!/usr/bin/env python3
# The relay as the terminal sees it, on a pty of the test's own: what the
# child writes arrives whole and in order, whether the terminal keeps up or
# lags behind a flood, and the child's exit ends the run; a terminal that
# never answers the relay's question about its cursor still gets its typing
# through whole; output no terminal library expects does not end the run.
import argparse
import os
import random
import select
import sys
import tempfile
import time

failures = 0


def check(cond, what):
    global failures
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures += 1


def flood(seed, size):
    # Dense colour, sequences of every length, so reads end inside them.
    rnd = random.Random(seed)
    parts, n = [], 0
    while n < size:
        k = rnd.randrange(4)
        if k == 0:
            s = "\x1b[38;5;%dm" % rnd.randrange(256)
        elif k == 1:
            s = "\x1b[38;2;%d;%d;%dm" % (rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
        elif k == 2:
            s = "\x1b[4%d;3%dm" % (rnd.randrange(8), rnd.randrange(8))
        else:
            s = "\x1b[0m\r\n"
        s += "".join(rnd.choice("abcdefghij  ") for _ in range(rnd.randrange(1, 12)))
        parts.append(s)
        n += len(s)
    return "".join(parts).encode() + b"\x1b[0m\r\n"


class Term:
    def __init__(self, prog, shell, data, answers=True):
        self.answers = answers
        self.pid, self.fd = os.forkpty()
        if self.pid == 0:
            os.environ["SHELL"] = shell
            os.environ["TERM"] = "xterm-256color"
            os.environ.pop("TYPELARK_SOCKET", None)
            os.execv(prog, [prog, data])
        self.got = bytearray()

    def read_some(self, limit=65536, timeout=0.2):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return 0
        try:
            b = os.read(self.fd, limit)
        except OSError:
            return -1
        if not b:
            return -1
        if b"\x1b[6n" in b and self.answers:
            os.write(self.fd, b"\x1b[1;1R")
        self.got += b
        return len(b)

    def until(self, marker, timeout, limit=65536, nap=0.0):
        end = time.monotonic() + timeout
        while marker not in self.got and time.monotonic() < end:
            if self.read_some(limit) < 0:
                break
            if nap:
                time.sleep(nap)
        return marker in self.got

    def wait_exit(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.read_some(timeout=0.05)
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return True
        return False


def between(buf, start, end):
    i = buf.find(start)
    j = buf.find(end, i + len(start)) if i >= 0 else -1
    return bytes(buf[i + len(start):j]) if i >= 0 and j >= 0 else None


def run_flood(prog, tmp, name, size, limit, nap):
    data = flood(len(name) * 7919 + size, size)
    path = os.path.join(tmp, name + ".out")
    with open(path, "wb") as f:
        f.write(data)
    shell = os.path.join(tmp, name + ".sh")
    with open(shell, "w") as f:
        # The markers are made of two halves, so the echoed command line
        # never contains them whole.
        f.write("#!/bin/sh\nstty -opost\nprintf '%s%s' FLOOD_ START_\ncat '" + path +
                "'\nprintf '%s%s' FLOOD_ END_\nread x\n")
    os.chmod(shell, 0o755)
    entries = os.path.join(tmp, "entries.dat")
    with open(entries, "w") as f:
        f.write("Entry                         text\r\n")
    t = Term(prog, shell, entries)
    ok = t.until(b"FLOOD_END_", 60, limit=limit, nap=nap)
    check(ok, "%s: the end of the output arrives" % name)
    body = between(t.got, b"FLOOD_START_", b"FLOOD_END_")
    check(body is not None and len(body) == len(data),
          "%s: every byte arrives (%s of %d)" % (name, None if body is None else len(body), len(data)))
    if body is not None and body != data:
        k = next((i for i in range(min(len(body), len(data))) if body[i] != data[i]), None)
        check(False, "%s: bytes in order and unchanged (first difference at %s)" % (name, k))
    else:
        check(body == data, "%s: bytes in order and unchanged" % name)
    os.write(t.fd, b"\r")
    check(t.wait_exit(10), "%s: the relay ends with its child" % name)
    os.close(t.fd)


def run_silent_terminal(prog, tmp):
    shell = os.path.join(tmp, "silent.sh")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\nstty raw -echo\nprintf '%s%s' SHELL_ READY_\nx=$(head -c 21)\n"
                "printf '%s%s[%s]' GOT_ IT_ \"$x\"\n")
    os.chmod(shell, 0o755)
    entries = os.path.join(tmp, "entries.dat")
    t = Term(prog, shell, entries, answers=False)
    check(t.until(b"SHELL_READY_", 10), "silent terminal: the shell starts")
    # Keys that begin like the answer but are not it, and plain typing.
    typed = b"ls\x1b[A\x1b[2;3~ -l\x1b[200~x"
    os.write(t.fd, typed[:9])
    os.write(t.fd, typed[9:])
    check(t.until(b"GOT_IT_[", 10), "silent terminal: the typing reaches the shell")
    t.until(b"GOT_IT_[" + typed + b"]", 5)
    got = between(t.got, b"GOT_IT_[", b"]")
    check(got == typed, "silent terminal: typed bytes unchanged and in order (%r)" % got)
    check(t.wait_exit(10), "silent terminal: the relay ends with its child")
    os.close(t.fd)


def run_long_parameter_lists(prog, tmp):
    shell = os.path.join(tmp, "long.sh")
    with open(shell, "w") as f:
        f.write("#!/bin/sh\n")
        for n in (17, 30, 100):
            for v in ("1", "99999", "38:2:1:2:3"):
                params = ";".join([v] * n)
                f.write("printf '\\033[%sm%s\\033[0m\\033[%sH\\033[?%sh\\033[r\\n'\n" % (params, "x", params, params))
        f.write("printf '%s%s\\n' LONG_ DONE_\n")
    os.chmod(shell, 0o755)
    t = Term(prog, shell, os.path.join(tmp, "entries.dat"))
    check(t.until(b"LONG_DONE_", 10), "long parameter lists: the output after them arrives")
    end = time.monotonic() + 10
    status = None
    while time.monotonic() < end and status is None:
        t.read_some(timeout=0.05)
        pid, st = os.waitpid(t.pid, os.WNOHANG)
        if pid == t.pid:
            status = st
    check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
          "long parameter lists: the relay ends with its child, status 0 (%r)" % status)
    os.close(t.fd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--prog", required=True)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="tl-relay-") as tmp:
        # A terminal that keeps up.
        run_flood(a.prog, tmp, "fast-reader", 4 << 20, 65536, 0.0)
        # One that takes a little at a time and dawdles: the relay's writes
        # come back short while the child still has more to say.
        run_flood(a.prog, tmp, "slow-reader", 1 << 20, 700, 0.0005)
        run_silent_terminal(a.prog, tmp)
        run_long_parameter_lists(a.prog, tmp)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
