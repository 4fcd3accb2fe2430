#!/usr/bin/env python3
"""The text a browser shows of each page, by html5lib's tree (the HTML standard's parsing) and the
web view's rules for what is text: block elements start and end lines, runs of white space collapse to one
space, the head, scripts, styles, frames' and templates' content are no text.

Input: one page a line, as hex. Output: one line a page, its text as hex (trailing line breaks and
spaces dropped).
"""
import sys

try:
    import html5lib
except ImportError:  # the system's Python package, beside another Python first on the path
    sys.path.append('/usr/lib/python3/dist-packages')
    import html5lib

BLOCKS = {'p', 'div', 'br', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'ul', 'ol', 'tr', 'table', 'blockquote',
          'pre', 'section', 'article', 'header', 'footer', 'img', 'hr'}
HIDDEN = {'head', 'script', 'style', 'title', 'noscript', 'iframe', 'noembed', 'noframes', 'template'}
SPACE = ' \n\t\r\f'
# As a browser that runs scripts reads a page: what a noscript element holds is no markup.
PARSER = html5lib.HTMLParser(tree=html5lib.getTreeBuilder('etree'), namespaceHTMLElements=False)


class Writer:
    def __init__(self):
        self.out = []

    def last(self):
        return self.out[-1] if self.out else ''

    def text(self, text):
        for c in text:
            if c in SPACE:
                if self.out and self.last() not in ' \n':
                    self.out.append(' ')
            elif c != '\0':
                self.out.append(c)

    def line_break(self):
        # A block's start or end ends the line (a space at its end is no text), once.
        if not self.out or self.last() == '\n':
            return
        if self.last() == ' ':
            self.out.pop()
        self.out.append('\n')


def visible(page):
    tree = PARSER.parse(page, scripting=True)
    writer = Writer()
    # Iteratively, as pages nest far deeper than Python's recursion: (element, entering) and
    # ("tail", text) steps.
    stack = [(tree, True)]
    while stack:
        node, entering = stack.pop()
        if isinstance(node, str):
            writer.text(node)
            continue
        tag = node.tag if isinstance(node.tag, str) else ''
        if entering:
            if tag in HIDDEN:
                continue
            block = tag in BLOCKS
            if block:
                writer.line_break()
            stack.append((node, False))
            for child in reversed(list(node)):
                if child.tail:
                    stack.append((child.tail, True))
                stack.append((child, True))
            if node.text and isinstance(node.tag, str):
                writer.text(node.text)
        elif tag in BLOCKS:
            writer.line_break()
    return ''.join(writer.out).rstrip('\n ')


with open(sys.argv[1]) as lines:
    for line in lines:
        page = bytes.fromhex(line.strip()).decode('utf-8', 'replace')
        print(visible(page).encode('utf-8', 'surrogatepass').hex())
