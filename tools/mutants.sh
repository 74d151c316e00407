#!/usr/bin/env bash
# Mutation check, for developers (not CI): puts one small fault at a time
# into a copy of the tree, in the rules that matter most, builds the copy,
# runs the tests that should notice, and says which faults went unnoticed.
# A survivor is a missing test.
#
#   bash tools/mutants.sh            every mutant
#   bash tools/mutants.sh caret hk   only those whose names contain a word
#
# The tree itself is never written: the copy lives in build-mutants/src and
# builds in build-mutants/build, so an interrupted run leaves nothing behind
# but that copy, which the next run brings back in line.
#
# Each fault is found by a pattern, anywhere in the sources, so that it
# follows code that moves between files. A pattern that matches nowhere, or
# more than once, is a failure of this script: fix the pattern.
#
# Exit status: 0 when every mutant was killed, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import os, re, signal, subprocess, sys, time


def interrupted(sig, frame):
    raise KeyboardInterrupt


# Whatever stops the run, the file under mutation is put back first.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(sig, interrupted)

ROOT = os.getcwd()
WORK = os.path.join(ROOT, "build-mutants")
SRC = os.path.join(WORK, "src")
BUILD = os.path.join(WORK, "build")
JOBS = str(os.cpu_count() or 2)

# name, pattern (a regular expression), replacement, tests (a ctest -R
# regex), and where a pattern is common, a word the file's name holds
MUTANTS = [
    ("caret: ^^ no longer gives a caret",
     r"(==\s*'\^'\s*\?\s*)'\^'(\s*:\s*static_cast<char>\([^;]*&\s*0x1F\))", r"\1'~'\2",
     r"CaretNotation|Output", "output"),
    ("caret: a lower-case letter after a caret is not a control character",
     r"(static_cast<char>\([^;]*&\s*)0x1F\)", r"\g<1>0x3F)",
     r"CaretNotation|Output", "output"),
    ("geometry: a window pushed past the edge no longer moves back",
     r"lo\s*-=\s*hi\s*-\s*limit;", "",
     r"Startup|Link|PopUp"),
    ("paging: backward stops on the line end just before the offset",
     r"for\s*\(int32_t p = off - 2;", "for (int32_t p = off - 1;",
     r"Paging"),
    ("hotkey: a paste start nobody asked for counts as a paste",
     r"if \(u\.paste > 0 && hk_paste_allowed\(h\)\) \{", "if (u.paste > 0 && (hk_paste_allowed(h) || true)) {",
     r"KitHotkey"),
    ("hotkey: the shift state is not compared as the decoder gives it",
     r"hk_norm_shift\(shift\) == h\.shift;", "(hk_norm_shift(shift) | 2) == (h.shift | 2);",
     r"KitHotkey"),
    ("cursor restore: the column comes back one to the left",
     r"con\.x = std::clamp\(c\.x, 1, con\.cols\);", "con.x = std::clamp(c.x - 1, 1, con.cols);",
     r"ScreenLayer|PopUp"),
    ("socket: any peer is taken for us",
     r"return cr\.uid == getuid\(\);", "return true;",
     r"KitCtl"),
    ("html: < is not escaped",
     r"case '<':\s*out \+= \"&lt;\";\s*break;", "",
     r"Tl2html|tl2html_pages"),
    ("html: a quote inside an attribute is not escaped",
     r"out \+= \"&quot;\";", "out += c;",
     r"Tl2html|tl2html_pages"),
    ("html: a script scheme's case is not folded",
     r"s \+= ascii_lower\(\*p\);", "s += *p;",
     r"Tl2html|tl2html_pages"),
    ("clipboard: the time limit is 3 s",
     r"int clip_timeout = 1500;", "int clip_timeout = 3000;",
     r"Clipboard"),
    ("pacing: two unread keys are allowed",
     r"(FIONREAD, &queued\) == 0 && queued) > 0(\) \{\s*// Not read yet)", r"\1 > 1\2",
     r"KitStuff"),
    ("keys: j has the scan code of k",
     r"\{0x24, 'j', 'J',", "{0x25, 'j', 'J',",
     r"KeyScripts"),
    ("cp437: the cent and pound signs change places",
     r"0x00A2, 0x00A3,", "0x00A3, 0x00A2,",
     r"Cp437|Render", "cp437"),
]


def say(*a):
    print(*a, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace", **kw)


def tracked():
    out = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                         check=True, stdout=subprocess.PIPE).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(p)]


def sync():
    """The copy made equal to the tree; unchanged files keep their times, so
    that the build stays incremental."""
    files = set(tracked())
    for rel in files:
        src, dst = os.path.join(ROOT, rel), os.path.join(SRC, rel)
        with open(src, "rb") as f:
            data = f.read()
        try:
            with open(dst, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as f:
            f.write(data)
        os.chmod(dst, os.stat(src).st_mode)
    for d, _, names in os.walk(SRC):
        for n in names:
            rel = os.path.relpath(os.path.join(d, n), SRC)
            if rel not in files:
                os.remove(os.path.join(d, n))


def sources():
    for rel in tracked():
        if rel.endswith((".cpp", ".h")) and not rel.startswith(("tests/", "bench/")):
            yield rel


def build():
    r = run(["cmake", "--build", BUILD, "-j" + JOBS])
    return r.returncode == 0, r.stdout


def tests(regex):
    r = run(["ctest", "--test-dir", BUILD, "-R", regex, "-j" + JOBS, "--timeout", "180"])
    failed = re.findall(r"^\s*\d+ - (\S+)", r.stdout, re.M)
    ran = re.search(r"tests passed, (\d+) tests failed out of (\d+)", r.stdout)
    return r.returncode, failed, (int(ran.group(2)) if ran else 0), r.stdout


def main(words):
    chosen = [m for m in MUTANTS if not words or any(w in m[0] for w in words)]
    if not chosen:
        say("no mutant is named like that")
        return 1
    os.makedirs(SRC, exist_ok=True)
    sync()
    r = run(["cmake", "-S", SRC, "-B", BUILD, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"])
    if r.returncode != 0:
        say(r.stdout)
        say("the copy does not configure")
        return 1
    ok, log = build()
    if not ok:
        say(log[-4000:])
        say("the copy does not build unchanged")
        return 1
    every = "|".join(sorted({m[3] for m in chosen}))
    code, failed, n, log = tests(every)
    if code != 0 or n == 0:
        say(log[-4000:])
        say("the tests fail (or none ran) without any mutant: nothing to learn")
        return 1
    say("baseline: %d tests pass" % n)

    results = []
    for name, pattern, repl, regex, *within in chosen:
        t0 = time.time()
        hits = [(rel, len(re.findall(pattern, open(os.path.join(SRC, rel), encoding="utf-8").read())))
                for rel in sources() if not within or within[0] in os.path.basename(rel)]
        hits = [(rel, k) for rel, k in hits if k]
        if len(hits) != 1 or hits[0][1] != 1:
            where = ", ".join("%s (%d)" % h for h in hits) or "nowhere"
            results.append((name, "DID NOT APPLY", "the pattern matched " + where))
            say("%-62s DID NOT APPLY (%s)" % (name, where))
            continue
        rel = hits[0][0]
        path = os.path.join(SRC, rel)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(re.sub(pattern, repl, original, count=1))
            ok, log = build()
            if not ok:
                errors = [l for l in log.splitlines() if "error" in l]
                status, detail = "DOES NOT BUILD", (errors or ["?"])[0][-200:]
            else:
                code, failed, n, _ = tests(regex)
                if n == 0:
                    status, detail = "NO TESTS", regex
                elif code != 0:
                    status, detail = "killed", ", ".join(failed[:3]) + (" ..." if len(failed) > 3 else "")
                else:
                    status, detail = "SURVIVED", "%d tests passed" % n
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        results.append((name, status, detail))
        say("%-62s %s in %s (%.0f s): %s" % (name, status, rel, time.time() - t0, detail))

    build()   # leaves the copy's build matching the tree again
    bad = [r for r in results if r[1] != "killed"]
    say("")
    say("%d of %d mutants killed" % (len(results) - len(bad), len(results)))
    for name, status, detail in bad:
        say("  %s: %s (%s)" % (status, name, detail))
    return 0 if not bad else 1


try:
    sys.exit(main(sys.argv[1:]))
except KeyboardInterrupt:
    say("interrupted; the copy is as the tree was")
    sys.exit(130)
PY
