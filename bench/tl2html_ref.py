#!/usr/bin/env python3
"""A plain reference for tl2html's pages, for bench/tl2html_bench.py: the
same pages from the kind of data file that benchmark writes (UTF-8 without
PC bytes or control characters; names of one- and two-column characters;
entries plain, with an address "://" in them, or a mail address first).
It is the straightforward Python a user would write, one line at a time.

usage: tl2html_ref.py INFILE OUTFILE YEAR OWNER ADDRESS
"""
import os
import sys
import time
import unicodedata

ENTRIES, COLS = 250, 30


def text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def attr(s):
    return text(s).replace('"', "&quot;")


WIDTHS = {}


def width(c):
    w = WIDTHS.get(c)
    if w is None:
        w = WIDTHS[c] = 2 if unicodedata.east_asian_width(c) in "WF" else 1
    return w


def columns(s):
    return len(s) if s.isascii() else sum(map(width, s))


def split(line):
    """Name and text: 30 display columns, or up to a TAB in them."""
    head = line[:COLS]
    if head.isascii():
        end = len(head)
    else:
        cols = end = 0
        get = WIDTHS.get
        while end < len(line) and cols < COLS:
            cols += get(line[end]) or width(line[end])
            end += 1
    tab = line.find("\t", 0, end)
    if tab < 0:
        return line[:end], line[end:]
    rest = tab
    while rest < len(line) and line[rest] == "\t":
        rest += 1
    return line[:tab], line[rest:]


def item(line):
    name, body = split(line)
    if not body:
        return None
    name = name.rstrip(" ")
    lead = len(body) - len(body.lstrip(" "))
    words = body[lead:].split(" ")
    link, rest = None, None
    at = body.find("://")
    if at >= 0:
        start = max(body.rfind(" ", 0, at), body.rfind('"', 0, at)) + 1
        end = body.find(" ", at)
        link = body[start:end] if end >= 0 else body[start:]
        rest = body[end + 1:] if end >= 0 else None
    elif 0 < words[0].find("@") < len(words[0]) - 1:
        link = "mailto:" + words[0]
        rest = body[lead + len(words[0]) + 1:] if len(words) > 1 else None
    if link is None:
        pad = COLS - columns(name)
        return "<li>%s%s [%s]</li>\n" % (text(name), " " * max(pad, 0), text(body))
    out = '<li><A HREF="%s">%s</A>' % (attr(link), text(name))
    if rest is not None:
        out += "  " + text(rest)
    return out + "</li>\n"


def main():
    src, first, year, owner, address = sys.argv[1:6]
    t = time.localtime(os.stat(src).st_mtime)
    stamp = "%d/%d/%d   %d:%02d" % (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min)
    foot = ("\n</ul>\n<center><hr><h4>Converted from Typelark data with TL2HTML v1.00</h4><p>\n"
            '<h5>&copy; %s %s <a href="mailto:%s"><i>%s</i></a></h5>\n\n\n</center></body>\n</html>\n'
            % (year, text(owner), attr(address), text(address)))
    base, ext = os.path.splitext(first)

    def head(page, number):
        page.write("<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Typelark %s</title>\n</head>\n"
                   "<body>\n<center><H2>Typelark data: %s</H2>\n\n<H3>%s</H3>\n<p>Page %d<p><hr></center>\n<ul>\n"
                   % (text(src), text(src), stamp, number))

    number, written, name = 1, 0, first
    page = open(first, "w", encoding="utf-8", newline="")
    head(page, number)
    with open(src, encoding="utf-8", newline="") as f:
        for line in f:
            out = item(line.replace("\r", "").rstrip("\n"))
            if out is None:
                continue
            if written == ENTRIES:
                following = "%s%03d%s" % (base, number - 1, ext)
                page.write("<p><li><H4><a href=%s>Continued on page %d</a>.</H4></li>" % (following, number + 1))
                page.write(foot)
                page.close()
                number += 1
                page = open(following, "w", encoding="utf-8", newline="")
                head(page, number)
                page.write("<li><H4><a href=%s>Back to page %d</a>.</h4></li>" % (name, number - 1))
                name, written = following, 0
            page.write(out)
            written += 1
    page.write(foot)
    page.close()


main()
