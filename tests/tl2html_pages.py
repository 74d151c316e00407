#!/usr/bin/env python3
"""Reads the pages tl2html writes back with a real HTML parser.

Usage: tl2html_pages.py path/to/tl2html fixture-dir

Every list item and every link that was written must come back with its text
intact (markup in an entry stays text), and the chain of pages must be
walkable from the first page by its own links, forward and back.
"""
import html.parser
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

ALLOWED_TAGS = {"html", "head", "meta", "title", "body", "center", "h2", "h3", "h4", "h5",
                "p", "hr", "ul", "li", "a", "i"}
GATEWAY = "https://finger.example.org"

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


class Page(html.parser.HTMLParser):
    """Collects list items: their text, and their links with attributes."""

    def __init__(self):
        super().__init__()
        self.items = []      # each: {"text": str, "links": [(attrs, text)]}
        self.tags = set()
        self.charset = None
        self.title = ""
        self._in_title = False
        self._item = None
        self._link = None

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "meta":
            self.charset = dict(attrs).get("charset")
        if tag == "title":
            self._in_title = True
        elif tag == "li":
            self._item = {"text": "", "links": []}
            self.items.append(self._item)
        elif tag == "a" and self._item is not None:
            self._link = [dict(attrs), ""]
            self._item["links"].append(self._link)

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag == "a":
            self._link = None
        elif tag == "li":
            self._item = None

    def handle_data(self, data):
        if self._in_title:
            self.title += data
        if self._item is not None:
            self._item["text"] += data
        if self._link is not None:
            self._link[1] += data


def parse(path):
    p = Page()
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")   # strict: a page is UTF-8 throughout
    except UnicodeDecodeError as e:
        check(False, f"{path}: not UTF-8: {e}")
        text = data.decode("latin-1")
    p.feed(text)
    p.close()
    check(p.tags <= ALLOWED_TAGS, f"{path}: unexpected tags {sorted(p.tags - ALLOWED_TAGS)}")
    check(p.charset == "utf-8", f"{path}: charset {p.charset!r}")
    return p


def run(tl2html, cwd, *args):
    return subprocess.run([tl2html, *args], cwd=cwd, capture_output=True)


def plain(name, text):
    return {"text": name.ljust(30) + " [" + text + "]", "links": []}


def linked(name, href, rest=None):
    text = name if rest is None else name + "  " + rest
    return {"text": text, "links": [({"href": href}, name)]}


def every_entry_comes_back(tl2html, fixtures, tmp):
    shutil.copy(os.path.join(fixtures, "mixed.dat"), tmp)
    r = run(tl2html, tmp, "mixed.dat")
    check(r.returncode == 0, f"mixed.dat: status {r.returncode}")
    check(b"Skipping: {other.dat,1,1,80,25}\n" in r.stdout, "mixed.dat: link entry not skipped")
    p = parse(os.path.join(tmp, "mixed.htm"))
    check(p.title == "Typelark mixed.dat", f"title {p.title!r}")
    want = [
        plain("AT&T", "call 555-0100 & ask for <Bob>"),
        linked("<script>alert(1)</script>", "http://example.org/?a=1&b=2", 'see "docs"'),
        linked("Gopher", "gopher://gopher.example.org"),
        linked("Ftp", "ftp://ftp.example.org/pub/tl"),
        linked("Wais", "wais://wais.example.org/db"),
        linked("Finger", GATEWAY + "/finger/example.org/joe", "example.org"),
        linked("Telnet", "telnet://bbs.example.org:23"),
        linked("Mail", "mailto:rd@example.org", "R&D dept"),
        plain("Evil", "javascript://%0Aalert(document.cookie)"),
        linked("Quote", 'http://example.org/"', 'onmouseover="alert(1)"'),
    ]
    got = [{"text": i["text"], "links": [(a, t) for a, t in i["links"]]} for i in p.items]
    check(len(got) == len(want), f"mixed.htm: {len(got)} items, want {len(want)}")
    for g, w in zip(got, want):
        check(g == w, f"mixed.htm: item {g!r}, want {w!r}")


def utf8_entries_come_back(tl2html, fixtures, tmp):
    """Names padded to 30 display columns (é one, 日 two, a combining mark
    none), bytes that are not UTF-8 as their PC glyphs."""
    shutil.copy(os.path.join(fixtures, "utf8.dat"), tmp)
    r = run(tl2html, tmp, "utf8.dat")
    check(r.returncode == 0, f"utf8.dat: status {r.returncode}")
    check(b"Skipping" not in r.stdout, f"utf8.dat: skipped {r.stdout!r}")
    p = parse(os.path.join(tmp, "utf8.htm"))
    want = [
        {"text": "Café" + " " * 26 + " [café au lait]", "links": []},
        {"text": "Müller" + " " * 24 + " [Hauptstraße 5]", "links": []},
        linked("日本", "http://example.org/日本", "wiki"),
        {"text": "Cafe\u0301" + " " * 26 + " [naïve]", "links": []},
        {"text": "Café" + " " * 26 + " [café │]", "links": []},
        {"text": "n" * 29 + "日" + " [text]", "links": []},
        {"text": "Emoji \U0001F600" + " " * 22 + " [smile <3]", "links": []},
    ]
    got = [{"text": i["text"], "links": [(a, t) for a, t in i["links"]]} for i in p.items]
    check(len(got) == len(want), f"utf8.htm: {len(got)} items, want {len(want)}")
    for g, w in zip(got, want):
        check(g == w, f"utf8.htm: item {g!r}, want {w!r}")


def chain_walks_both_ways(tl2html, tmp):
    names = [f"R&D <{i:03d}>" for i in range(600)]
    with open(os.path.join(tmp, "big.dat"), "w", newline="\r\n") as f:
        for n in names:
            f.write(n.ljust(30) + f"entry {n}\n")
    os.mkdir(os.path.join(tmp, "out"))
    r = run(tl2html, tmp, "big.dat", "out/book.htm")
    check(r.returncode == 0, f"big.dat: status {r.returncode}")

    page, seen, pages, prev = os.path.join(tmp, "out", "book.htm"), [], 0, None
    while page:
        pages += 1
        p = parse(page)
        nav = [i for i in p.items if i["links"] and i["links"][0][1].startswith(("Continued", "Back"))]
        entries = [i for i in p.items if i not in nav]
        seen += [i["text"][:30].rstrip() for i in entries]
        check(len(entries) == (250 if pages < 3 else 100), f"{page}: {len(entries)} entries")
        nxt = None
        for i in nav:
            attrs, text = i["links"][0]
            target = os.path.join(os.path.dirname(page), urllib.parse.unquote(attrs["href"]))
            if not os.path.isfile(target):
                check(False, f"{page}: link {attrs['href']} leads nowhere")
                continue
            if text.startswith("Back"):
                check(os.path.samefile(target, prev), f"{page}: back link to {target}")
                check(text == f"Back to page {pages - 1}", f"{page}: {text!r}")
            else:
                check(text == f"Continued on page {pages + 1}", f"{page}: {text!r}")
                nxt = target
        prev, page = page, nxt
    check(pages == 3, f"big.dat: {pages} pages")
    check(seen == names, "big.dat: entries lost, reordered or altered across the pages")


def main():
    tl2html, fixtures = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tl2html-pages-") as tmp:
        every_entry_comes_back(tl2html, fixtures, tmp)
        utf8_entries_come_back(tl2html, fixtures, tmp)
        chain_walks_both_ways(tl2html, tmp)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
