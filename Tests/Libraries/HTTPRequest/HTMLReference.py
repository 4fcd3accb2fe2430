"""A browser's reading of HTML pages, for the HTML checks (HRHTMLReferenceTests.cpp), by html5lib.

Input: documents as ReferenceDocuments.py reads them, two a case: "label<TAB>fallback" (the
transport's charset label, possibly empty, and the encoding taken when nothing else decides), then
the page's bytes. Output: one line a case: the encoding html5lib reads the page in, a tab, and the
page's visible text (the body's text without scripts and styles, white space runs as one space,
trimmed) as lower-case hex of its UTF-8 bytes.

Sniffing is ours by design and not html5lib's (it guesses through chardet, or not at all): bytes
that are UTF-8, with at least one multi-byte sequence and at most one bad byte to four good ones, are
given to it as the likely encoding, which it takes only where nothing in the page decides.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Platform", "Foundation"))
from ReferenceDocuments import documents  # noqa: E402

try:
    import html5lib
except ImportError:  # a Python of its own beside the system's: the system's package
    sys.path.append("/usr/lib/python3/dist-packages")
    import html5lib


def looks_like_utf8(data):
    good = bad = 0
    at = 0
    while at < len(data):
        c = data[at]
        if c < 0x80:
            at += 1
            continue
        length = 2 if 0xC2 <= c <= 0xDF else 3 if 0xE0 <= c <= 0xEF else 4 if 0xF0 <= c <= 0xF4 else 0
        ok = length and at + length <= len(data)
        if ok:
            try:
                data[at : at + length].decode("utf-8")
            except UnicodeDecodeError:
                ok = False
        if ok:
            good += 1
            at += length
        else:
            bad += 1
            at += 1
    return good > 0 and bad * 4 <= good


def visible_text(element):
    out = []

    def walk(node):
        tag = node.tag if isinstance(node.tag, str) else ""
        if tag in ("script", "style", "head", "title"):
            if node.tail:
                out.append(node.tail)
            return
        if node.text:
            out.append(node.text)
        for child in node:
            walk(child)
        if node.tail:
            out.append(node.tail)

    for child in element:
        walk(child)
    if element.text:
        out.insert(0, element.text)
    return re.sub(r"[ \t\n\f\r]+", " ", "".join(out)).strip()


def main():
    docs = list(documents(sys.argv[1]))
    for i in range(0, len(docs), 2):
        label, fallback = docs[i].decode("ascii").split("\t")
        page = docs[i + 1]
        parser = html5lib.HTMLParser(namespaceHTMLElements=False)
        tree = parser.parse(
            page,
            transport_encoding=label or None,
            likely_encoding="utf-8" if looks_like_utf8(page) else None,
            default_encoding=fallback,
            useChardet=False,
        )
        body = tree.find("body")
        text = visible_text(body) if body is not None else ""
        print(parser.documentEncoding + "\t" + text.encode("utf-8").hex())


main()
