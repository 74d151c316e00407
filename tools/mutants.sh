#!/usr/bin/env bash
# Mutation check, for developers (not CI): puts one small fault at a time
# into a copy of the tree, in the rules that matter most, builds the copy,
# runs the tests that should notice, and says which faults went unnoticed.
# A survivor is a missing test.
#
#   bash tools/mutants.sh            every mutant
#   bash tools/mutants.sh caret hk   only those whose names contain a word
#   bash tools/mutants.sh --sample 100 [--seed S] [--jobs K] [--tests RE]
#                                    mutants made mechanically, not chosen
#                                    by us: a random draw of 100 that build,
#                                    each against the whole suite (or the
#                                    tests RE names), in K copies at once
#        [--keys FILE]               only the mutants FILE lists, one key a
#                                    line as the survivors' list prints them
#                                    (a key's text may stand on more lines)
#   bash tools/mutants.sh --census   how many mutants each file and class has
#
# The sample mode's mutants are the standard classes of mutation testing,
# applied wherever they fit in the files that matter: relational and
# arithmetic operators swapped, && and || swapped, integer constants off by
# one, conditions negated or forced, statements removed. The seed of the
# draw is printed so that a run can be repeated. A mutant that cannot change
# behaviour (an equivalent one) is listed in tools/mutants.equivalent by the
# key the run prints, and is left out of the draw.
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
     r"lo\s*-=\s*hi\s*-\s*limit;(\s*hi = limit;\s*\})", r"\1",
     r"Startup|Link|PopUp"),
    ("paging: backward stops on the line end just before the offset",
     r"pg_prev_lf\(pg, 0, off - 1\)", "pg_prev_lf(pg, 0, off)",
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
     r"(if \(pending\(slave_fd\)) > 0(\) \{\s*// Not read yet)", r"\1 > 1\2",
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


RUNNING = set()      # the children of the moment, each in a group of its own
STOPPING = []        # set once an interrupt came: no worker starts another mutant


def run(cmd, **kw):
    with subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
                          start_new_session=True, **kw) as p:
        RUNNING.add(p)
        try:
            out, _ = p.communicate()
        finally:
            RUNNING.discard(p)
    return subprocess.CompletedProcess(cmd, p.returncode, out)


def stop_children():
    """An interrupt ends the builds and test runs under way too, with all
    they started, so that the workers come back and put their files back."""
    STOPPING.append(True)
    for p in list(RUNNING):
        try:
            os.killpg(p.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass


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


# ---- mutants made mechanically ---------------------------------------------

# The files whose rules the suite is there to hold; entry points and headers
# of constants are left out, as a mutant there says nothing about a test.
SAMPLE_FILES = re.compile(r"^(platform/(console|kit)|popup|export)/.*\.cpp$")
SAMPLE_SKIP = re.compile(r"(^|/)main\.cpp$")
EQUIVALENT = os.path.join(ROOT, "tools", "mutants.equivalent")


def code_mask(lines):
    """Each line with its comments, strings and character literals blanked
    out, so that operators are looked for in code only; None for lines of
    the preprocessor and lines inside a block comment."""
    out, in_block = [], False
    for line in lines:
        if not in_block and line.lstrip().startswith("#"):
            out.append(None)
            continue
        masked, i, n = [], 0, len(line)
        whole_comment = in_block
        while i < n:
            c = line[i]
            if in_block:
                if line.startswith("*/", i):
                    in_block = False
                    masked.append("  ")
                    i += 2
                else:
                    masked.append(" ")
                    i += 1
                continue
            if line.startswith("//", i):
                masked.append(" " * (n - i))
                break
            if line.startswith("/*", i):
                in_block = True
                masked.append("  ")
                i += 2
                continue
            if line.startswith('R"', i):
                # Raw strings span lines rarely here; a line holding one is left alone.
                masked = None
                break
            if c in "\"'":
                j = i + 1
                while j < n and line[j] != c:
                    j += 2 if line[j] == "\\" else 1
                masked.append(c + " " * (min(j, n) - i - 1) + (c if j < n else ""))
                i = j + 1
                continue
            masked.append(c)
            i += 1
        if masked is None or (whole_comment and in_block):
            out.append(None)
        else:
            out.append("".join(masked))
    return out


BINARY = [  # (class, token, replacement): tokens with a blank on each side
    ("relational", " < ", " <= "), ("relational", " <= ", " < "),
    ("relational", " > ", " >= "), ("relational", " >= ", " > "),
    ("relational", " == ", " != "), ("relational", " != ", " == "),
    ("arithmetic", " + ", " - "), ("arithmetic", " - ", " + "),
    ("arithmetic", " * ", " / "), ("arithmetic", " / ", " * "),
    ("arithmetic", " += ", " -= "), ("arithmetic", " -= ", " += "),
    ("logical", " && ", " || "), ("logical", " || ", " && "),
]
INT = re.compile(r"(?<![\w.])(0[xX][0-9A-Fa-f]+|\d+)(?![\w.'])")
STATEMENT = re.compile(r"^\s*(?:\+\+|--)?[A-Za-z_][\w.:>\[\]-]*\s*(?:\(|=[^=]|\+=|-=|\|=|&=|\+\+|--)")
DECLARATION = re.compile(r"^\s*[\w:<>,*&]+[\s*&]+[A-Za-z_]\w*\s*(=|\(|\{|;|\[)")
KEYWORD = re.compile(r"^\s*(return|break|continue|goto|case|default|else|do|delete|throw)\b")


def matching_paren(code, i):
    """Index of the parenthesis that closes the one at i, on the same line."""
    depth = 0
    for j in range(i, len(code)):
        if code[j] == "(":
            depth += 1
        elif code[j] == ")":
            depth -= 1
            if depth == 0:
                return j
    return -1


def line_mutants(code, line, prev_end):
    """(class, new line) for each mutant of one line of code."""
    for cls, tok, rep in BINARY:
        for m in re.finditer(re.escape(tok), code):
            yield cls, line[:m.start()] + rep + line[m.end():]
    ints = list(INT.finditer(code))
    # A row of a table is data, not a rule; its constants would swamp the draw.
    for m in (ints if len(ints) <= 2 else []):
        text = m.group(1)
        octal = len(text) > 1 and text[0] == "0" and text[1] not in "xX"
        value = int(text, 8 if octal else 0)
        for v in (value + 1, value - 1):
            if v < 0:
                continue
            new = hex(v) if text.lower().startswith("0x") else ("0%o" % v if octal else str(v))
            yield "constant", line[:m.start()] + new + line[m.end():]
    for m in re.finditer(r"\bif \(", code):
        open_at = m.end() - 1
        close = matching_paren(code, open_at)
        if close < 0:
            continue
        cond = line[open_at + 1:close]
        for cls, new in (("negated", "!(" + cond + ")"), ("forced", "true"), ("forced", "false")):
            yield cls, line[:open_at + 1] + new + line[close:]
    s = code.rstrip()
    if (s.endswith(";") and prev_end in (";", "{", "}", ":", ")")
            and STATEMENT.match(code) and not DECLARATION.match(code) and not KEYWORD.match(code)
            and code.count("(") == code.count(")") and "{" not in code and "}" not in code):
        indent = line[:len(line) - len(line.lstrip())]
        yield "removed", indent + ";\n"


def population(root):
    """Every mechanical mutant of the files that matter, in a fixed order:
    (key, file, line number, class, new line)."""
    out = []
    for rel in sorted(tracked_in(root)):
        if not SAMPLE_FILES.match(rel) or SAMPLE_SKIP.search(rel):
            continue
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            lines = f.readlines()
        prev_end = ";"
        for no, (line, code) in enumerate(zip(lines, code_mask(lines)), 1):
            if code is None:
                continue
            for cls, new in line_mutants(code, line, prev_end):
                if new != line:
                    out.append(("%s:%s: %s => %s" % (rel, cls, line.strip(), new.strip()), rel, no, cls, new))
            if code.strip():
                prev_end = code.rstrip()[-1]
    # One key can come from two places; both are the same mutant to a reader.
    seen, unique = set(), []
    for m in out:
        if (m[0], m[2]) not in seen:
            seen.add((m[0], m[2]))
            unique.append(m)
    return unique


def tracked_in(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, stdout=subprocess.PIPE).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(os.path.join(root, p))]


def equivalents():
    try:
        with open(EQUIVALENT, encoding="utf-8") as f:
            return {l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")}
    except FileNotFoundError:
        return set()


def census():
    pop = population(ROOT)
    by = {}
    for _, rel, _, cls, _ in pop:
        by.setdefault(rel, {}).setdefault(cls, 0)
        by[rel][cls] += 1
    for rel in sorted(by):
        say("%-40s %5d  %s" % (rel, sum(by[rel].values()),
                               " ".join("%s %d" % kv for kv in sorted(by[rel].items()))))
    say("%d mutants in %d files; %d marked equivalent" % (len(pop), len(by), len(equivalents())))
    return 0


def sample(n, seed, jobs, regex, keys_file=""):
    import random, threading
    pop = population(ROOT)
    eq = equivalents()
    if keys_file:
        # Only the mutants named, as the survivors' list prints them: after
        # new tests, those of a run are tried again without the rest.
        with open(keys_file, encoding="utf-8") as f:
            named = {re.sub(r"^\s*line \d+: ", "", l.rstrip("\n")) for l in f if l.strip()}
        pop = [m for m in pop if m[0] in named]
        n = min(n, len(pop))
    # The whole population is shuffled before the equivalents are left out,
    # so that marking one keeps the rest of a seed's draw where it was.
    random.Random(seed).shuffle(pop)
    pool = [m for m in pop if m[0] not in eq]
    say("seed %d: %d mutants, %d marked equivalent, drawing until %d build" % (seed, len(pop), len(pop) - len(pool), n))
    # The copies share the cores given (under taskset, not all of them);
    # twice as many tests as cores, since the suite mostly waits.
    per = str(max(1, 2 * len(os.sched_getaffinity(0)) // jobs))
    copies = []
    for k in range(jobs):
        src, build_dir = os.path.join(WORK, "sample%d" % k, "src"), os.path.join(WORK, "sample%d" % k, "build")
        os.makedirs(src, exist_ok=True)
        sync_into(src)
        r = run(["cmake", "-S", src, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTL_WERROR=OFF"])
        # One copy at a time: each may take every core given.
        whole = str(len(os.sched_getaffinity(0)))
        if r.returncode != 0 or run(["cmake", "--build", build_dir, "-j" + whole]).returncode != 0:
            say(r.stdout[-3000:])
            say("copy %d does not build unchanged" % k)
            return 1
        copies.append((src, build_dir))
    base = ["ctest", "--test-dir", copies[0][1], "-j" + per, "--timeout", "180"] + (["-R", regex] if regex else [])
    r = run(base)
    if r.returncode != 0:
        say(r.stdout[-4000:])
        say("the suite fails without any mutant: nothing to learn")
        return 1
    say("baseline: the suite passes in copy 0")
    guard_memory()

    results = {}          # index in the draw -> (status, detail)
    lock = threading.Lock()
    state = {"next": 0, "done": 0}

    def built_before(i):
        return sum(1 for j, (st, _) in results.items() if j < i and st != "DOES NOT BUILD")

    def worker(src, build_dir):
        while True:
            with lock:
                if STOPPING:
                    return
                i = state["next"]
                # Enough mutants below i have built: the draw is complete.
                if i >= len(pool) or built_before(i) >= n:
                    return
                state["next"] += 1
            key, rel, no, cls, new = pool[i]
            path = os.path.join(src, rel)
            with open(path, encoding="utf-8") as f:
                original = f.readlines()
            mutated = list(original)
            mutated[no - 1] = new
            t0 = time.time()
            try:
                with open(path, "w", encoding="utf-8") as f:
                    f.writelines(mutated)
                b = run(["cmake", "--build", build_dir, "-j" + per])
                if b.returncode != 0:
                    status, detail = "DOES NOT BUILD", ""
                else:
                    # A test that fails twice in a row is a kill; one that fails
                    # once and then passes is the machine, not the mutant.
                    t = run(["ctest", "--test-dir", build_dir, "-j" + per, "--timeout", "180",
                             "--repeat", "until-pass:2"] + (["-R", regex] if regex else []))
                    failed = re.findall(r"^\s*\d+ - (\S+)", t.stdout, re.M)
                    if t.returncode != 0:
                        status, detail = "killed", ", ".join(failed[:3]) + (" ..." if len(failed) > 3 else "")
                    else:
                        status, detail = "SURVIVED", ""
            finally:
                with open(path, "w", encoding="utf-8") as f:
                    f.writelines(original)
            with lock:
                results[i] = (status, detail)
                if status != "DOES NOT BUILD":
                    state["done"] += 1
                    # A survivor's key at once: the run is long, and the
                    # tree may move on under the line numbers meanwhile.
                    say("%3d %-10s %-8s (%3.0f s) %s:%d %s" % (state["done"], cls, status, time.time() - t0,
                                                             rel, no, detail or key))

    threads = [threading.Thread(target=worker, args=c) for c in copies]
    for t in threads:
        t.start()
    try:
        for t in threads:
            while t.is_alive():
                t.join(0.5)
    except KeyboardInterrupt:
        stop_children()
        for t in threads:
            t.join()
        raise
    for src, build_dir in copies:
        run(["cmake", "--build", build_dir, "-j" + per])   # back in line with the tree

    counted, stillborn = [], 0
    for i in sorted(results):
        if len(counted) == n:
            break
        if results[i][0] == "DOES NOT BUILD":
            stillborn += 1
        else:
            counted.append((pool[i], results[i]))
    killed = sum(1 for _, (st, _) in counted if st == "killed")
    say("")
    say("seed %d: %d of %d mutants killed (%.0f %%); %d more did not build and were drawn again"
        % (seed, killed, len(counted), 100.0 * killed / max(1, len(counted)), stillborn))
    by_class = {}
    for m, (st, _) in counted:
        k = by_class.setdefault(m[3], [0, 0])
        k[0] += st == "killed"
        k[1] += 1
    say("by class: " + ", ".join("%s %d/%d" % (c, k, t) for c, (k, t) in sorted(by_class.items())))
    survivors = [m for m, (st, _) in counted if st != "killed"]
    if survivors:
        say("survivors (a key to copy into tools/mutants.equivalent when one cannot change behaviour):")
        for m in survivors:
            say("  line %d: %s" % (m[2], m[0]))
    return 0 if len(counted) == n and killed * 100 >= 85 * len(counted) else 1


def guard_memory(limit_kb=1500000):
    """A mutant can make a program allocate without end; on a shared machine
    that program is killed once it holds more than limit_kb, which fails its
    test, rather than waiting for the time limit with the memory gone."""
    import threading

    def watch():
        page_kb = os.sysconf("SC_PAGE_SIZE") // 1024
        while True:
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    if not os.readlink("/proc/%s/exe" % pid).startswith(WORK + "/"):
                        continue
                    with open("/proc/%s/statm" % pid) as f:
                        rss_kb = int(f.read().split()[1]) * page_kb
                    if rss_kb > limit_kb:
                        os.kill(int(pid), signal.SIGKILL)
                except (OSError, ValueError, IndexError):
                    pass
            time.sleep(1)

    threading.Thread(target=watch, daemon=True).start()


def sync_into(dst_root):
    global SRC
    saved, SRC = SRC, dst_root
    try:
        sync()
    finally:
        SRC = saved


def dispatch(argv):
    if argv[:1] == ["--census"]:
        return census()
    if argv[:1] == ["--sample"]:
        import argparse
        ap = argparse.ArgumentParser(prog="tools/mutants.sh --sample")
        ap.add_argument("--sample", type=int, required=True)
        ap.add_argument("--seed", type=int, default=int(time.time()) % 100000)
        ap.add_argument("--jobs", type=int, default=3)
        ap.add_argument("--tests", default="")
        ap.add_argument("--keys", default="")
        a = ap.parse_args(argv)
        return sample(a.sample, a.seed, a.jobs, a.tests, a.keys)
    return main(argv)


try:
    sys.exit(dispatch(sys.argv[1:]))
except KeyboardInterrupt:
    say("interrupted; the copy is as the tree was")
    sys.exit(130)
PY
