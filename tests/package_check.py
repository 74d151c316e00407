#!/usr/bin/env python3
"""The Debian package: cpack -G DEB builds it from the build folder; its
control data names the package, the version and the package of every
shared library the built binaries load (libvterm0 among them); it holds exactly the installed files under /usr; unpacked into a
scratch root with dpkg -x, the programs run and find their data there.

usage: package_check.py BUILD_DIR
"""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
FILES = {
    "./usr/bin/typelark", "./usr/bin/tl2html",
    "./usr/share/typelark/TYPELARK.HLP", "./usr/share/typelark/sample.dat", "./usr/share/typelark/phones.dat",
    "./usr/share/man/man1/typelark.1.gz", "./usr/share/man/man1/tl2html.1.gz",
    "./usr/share/doc/typelark/README.md", "./usr/share/doc/typelark/copyright",
    "./usr/share/doc/typelark/changelog.gz",
    "./usr/share/bash-completion/completions/typelark", "./usr/share/zsh/vendor-completions/_typelark",
    "./usr/share/fish/vendor_completions.d/typelark.fish",
}


def elf_sections(path):
    out = run("readelf", "-S", "-W", path).stdout
    return set(re.findall(r"\]\s+(\.\S+)", out))


def unpacked_docs(root):
    """Stripped programs, man pages and changelog gzipped at -9 without a
    time stamp, a Debian changelog of this version."""
    for prog in ("typelark", "tl2html"):
        secs = elf_sections(os.path.join(root, "usr/bin", prog))
        check(secs and not secs & {".symtab", ".debug_info", ".debug_line"},
              "%s is not stripped: %s" % (prog, sorted(secs)))
    for gz in ("usr/share/man/man1/typelark.1.gz", "usr/share/man/man1/tl2html.1.gz",
               "usr/share/doc/typelark/changelog.gz"):
        head = open(os.path.join(root, gz), "rb").read(10)
        check(head[:2] == b"\x1f\x8b", "%s is not gzip" % gz)
        check(head[4:8] == b"\0\0\0\0", "%s has a time stamp in its header" % gz)
        check(head[8] == 2, "%s is not gzipped at the best compression" % gz)
    plain = os.path.join(root, "changelog")
    with gzip.open(os.path.join(root, "usr/share/doc/typelark/changelog.gz")) as f, open(plain, "wb") as out:
        out.write(f.read())
    r = run("dpkg-parsechangelog", "-l", plain, "-S", "Version")
    check(r.returncode == 0 and r.stdout.strip() == "1.20", "changelog version: %r %r" % (r.stdout, r.stderr))


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def run(*args, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)


def needed_packages(build):
    """The packages that hold the shared libraries the built programs load."""
    pkgs = set()
    for prog in ("typelark", "tl2html"):
        for line in run("ldd", os.path.join(build, prog)).stdout.splitlines():
            m = re.search(r"=> (/\S+)", line)
            if not m:
                continue
            lib = m.group(1)
            for path in (lib, "/usr" + lib, lib[4:] if lib.startswith("/usr/") else lib):
                r = run("dpkg", "-S", path)
                if r.returncode == 0:
                    pkgs.add(r.stdout.split(":")[0])
                    break
            else:
                raise AssertionError("no package holds %s" % lib)
    return pkgs


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for tool in ("cpack", "dpkg-deb", "dpkg-shlibdeps"):
        if not shutil.which(tool):
            print("%s is missing; skipped" % tool)
            sys.exit(SKIP)
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="tl-package-")
    try:
        r = run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", work)
        check(r.returncode == 0, "cpack failed:\n%s%s" % (r.stdout, r.stderr))
        debs = glob.glob(os.path.join(work, "typelark_*.deb"))
        check(len(debs) == 1, "cpack made %s" % os.listdir(work))
        deb = debs[0]
        arch = run("dpkg", "--print-architecture").stdout.strip()
        check(os.path.basename(deb) == "typelark_1.20_%s.deb" % arch, "package file named %s" % deb)

        info = run("dpkg-deb", "-I", deb).stdout
        fields = dict(re.findall(r"^ (\w[\w-]*): (.*)$", info, re.M))
        check(fields.get("Package") == "typelark", "Package: %r" % fields.get("Package"))
        check(fields.get("Version") == "1.20", "Version: %r" % fields.get("Version"))
        depends = [d.strip().split()[0] for d in fields.get("Depends", "").split(",") if d.strip()]
        for lib in sorted(needed_packages(build) | {"libvterm0"}):
            check(lib in depends, "Depends lacks %s: %r" % (lib, fields.get("Depends")))

        listing = run("dpkg-deb", "-c", deb).stdout.splitlines()
        files = {line.split()[-1] for line in listing if line.startswith("-")}
        check(files == FILES, "package holds %s; lacks %s" % (sorted(files - FILES), sorted(FILES - files)))

        root = os.path.join(work, "root")
        r = run("dpkg", "-x", deb, root)
        check(r.returncode == 0, "dpkg -x failed: %s" % r.stderr)
        unpacked_docs(root)
        prog = os.path.join(root, "usr/bin/typelark")
        r = run(prog, "--version")
        check(r.returncode == 0 and r.stdout == "typelark 1.20\n", "unpacked --version: %r" % r.stdout)
        # Found in the package's share folder, the sample gets past start-up
        # and only then misses a terminal.
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "xdg"))
        r = subprocess.run([prog, "--print", "sample.dat"], capture_output=True, text=True, env=env,
                           stdin=subprocess.DEVNULL, start_new_session=True)
        check(r.returncode == 255 and "Unable to open" not in r.stderr and "terminal" in r.stderr,
              "the unpacked program did not find its sample: %r" % r.stderr)
        r = run(os.path.join(root, "usr/bin/tl2html"), "--version")
        check(r.returncode == 0 and r.stdout == "tl2html 1.00\n", "unpacked tl2html --version: %r" % r.stdout)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
