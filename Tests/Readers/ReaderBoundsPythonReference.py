#!/usr/bin/env python3
"""Reads each input with Python's own reader of its kind and says what it made of it.

Input: one line per input, its kind and its bytes as hex, separated by a space.
Output: one line per input: "read SIZE DIGEST" when the reader read it, SIZE the bytes its reading
expands to (what a reader that keeps it all would hold) and DIGEST the MD5 of a plain form of what
it read ("-" when there is none to compare), or "!<why>" when it refused the input.

Kinds: json (json), xml and xmltree (expat, with its default amplification limits; xmltree also
gives the element tree), plist (plistlib), zlib (zlib, a gzip or zlib stream as a reply body, every
member of a gzip body, read up to a limit and no further), html (html.parser: the references a page archive fetches, and the
size of the page with each of them inlined: a resource's bytes, a NUL, the page), framing
(http.client reading a response from the bytes), cookie (http.cookiejar's Set-Cookie reading) and
multipart (email reading a form body: "boundary" NUL body).
"""
import email.parser
import email.policy
import hashlib
import html.parser
import http.client
import http.cookiejar
import io
import json
import plistlib
import sys
import xml.parsers.expat
import zlib

# Twice the reply limit: past it a reader must have refused.
INFLATE_LIMIT = 256 << 20


def md5(text):
    return hashlib.md5(text if isinstance(text, bytes) else text.encode('utf-8', 'surrogatepass')).hexdigest()


def expanded(value, seen):
    """Bytes a reader that copies every shared object makes of this value."""
    key = id(value)
    if key in seen:
        return seen[key]
    if isinstance(value, (str, bytes)):
        size = len(value)
    elif isinstance(value, (list, tuple)):
        size = 8 + sum(expanded(item, seen) for item in value)
    elif isinstance(value, dict):
        size = 8 + sum(len(k) + expanded(v, seen) for k, v in value.items())
    else:
        size = 8
    if isinstance(value, (list, tuple, dict)):
        seen[key] = size
    return size


def xml_tree(data):
    """The element tree as expat reads it, in the form the test writes ours in."""
    parser = xml.parsers.expat.ParserCreate()
    root = {'children': [], 'text': []}
    stack = [root]
    size = [0]

    def start(name, attributes):
        size[0] += sum(len(k) + len(v) for k, v in attributes.items())
        element = {'name': name, 'attributes': attributes, 'text': [], 'children': []}
        stack[-1]['children'].append(element)
        stack.append(element)

    def end(name):
        stack.pop()

    def text(data):
        size[0] += len(data)
        stack[-1]['text'].append(data)

    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = text
    parser.Parse(data, True)

    def form(element):
        out = ['<', element['name']]
        for name in sorted(element['attributes']):
            out += [' ', name, '=', element['attributes'][name]]
        out += ['>', ''.join(element['text'])]
        for child in element['children']:
            out += form(child)
        out.append('/>')
        return out

    return size[0], md5(''.join(form(root['children'][0])))


class References(html.parser.HTMLParser):
    """The references a page archive fetches: sources of pictures, scripts and frames, style sheets
    linked, and the url( ) of style elements and attributes (plain absolute ones only)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.found = set()
        self.uses = []  # every reference written, fetched or not
        self.in_style = False

    def css(self, text):
        at = 0
        lowered = text.lower()
        while True:
            at = lowered.find('url(', at)
            if at < 0:
                return
            end = text.find(')', at)
            if end < 0:
                return
            reference = text[at + 4:end].strip().strip('"\'').strip()
            self.found.add(reference)
            self.uses.append(reference)
            at = end + 1

    def handle_starttag(self, tag, attributes):
        values = dict(attributes)
        self.uses += [values[name].strip() for name in ('src', 'href') if values.get(name)]
        if tag in ('img', 'script', 'frame', 'iframe') and values.get('src'):
            self.found.add(values['src'].strip())
        if tag == 'link' and (values.get('rel') or '').strip().lower() == 'stylesheet' and values.get('href'):
            self.found.add(values['href'].strip())
        if values.get('style'):
            self.css(values['style'])
        self.in_style = tag == 'style'

    def handle_endtag(self, tag):
        self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.css(data)


class Bytes:
    def __init__(self, data):
        self.data = data

    def makefile(self, *args, **kwargs):
        return io.BytesIO(self.data)


def framing(data):
    # Python's own count of header lines is a policy, not framing: ours bounds the head's size.
    http.client._MAXHEADERS = 1 << 30
    response = http.client.HTTPResponse(Bytes(data))
    response.begin()
    head = data.find(b'\r\n\r\n')
    body = response.read()
    return (len(data) if head < 0 else head + 4), md5(str(response.status) + '\n' + body.decode('latin-1'))


def verdict(kind, data):
    try:
        if kind == 'json':
            json.loads(data)
            return 'read %d -' % len(data)
        if kind == 'xml':
            size, _ = xml_tree(data)
            return 'read %d -' % size
        if kind == 'xmltree':
            return 'read %d %s' % xml_tree(data)
        if kind == 'plist':
            return 'read %d -' % expanded(plistlib.loads(data), {})
        if kind == 'zlib':
            # A gzip body may be several members one after the other (as gzip itself reads them);
            # a zlib stream is one, and nothing may follow a stream's end.
            gzipped = data[:1] == b'\x1f'
            stream = zlib.decompressobj(47)
            made = hashlib.md5()
            size = 0
            rest = data
            while True:
                piece = stream.decompress(rest, 1 << 20)
                while piece and size <= INFLATE_LIMIT:
                    size += len(piece)
                    made.update(piece)
                    piece = stream.decompress(stream.unconsumed_tail, 1 << 20)
                if size > INFLATE_LIMIT:
                    return 'read %d -' % size
                if not stream.eof:
                    return '!Truncated'
                rest = stream.unused_data
                if not rest:
                    break
                if not gzipped:
                    return '!TrailingData'
                stream = zlib.decompressobj(31)
            return 'read %d %s' % (size, made.hexdigest())
        if kind == 'html':
            resource, _, text = data.partition(b'\0')
            page = References()
            page.feed(text.decode('utf-8'))
            page.close()
            found = sorted(r for r in page.found if r.startswith('http://'))
            # Each use of a fetched reference becomes the resource itself, as a data URL.
            inlined = len('data:image/png;base64,') + 4 * ((len(resource) + 2) // 3)
            uses = sum(1 for r in page.uses if r in page.found)
            return 'read %d %s' % (len(text) + uses * inlined, md5(''.join(r + '\n' for r in found)))
        if kind == 'framing':
            return 'read %d %s' % framing(data)
        if kind == 'cookie':
            parsed = http.cookiejar.parse_ns_headers([data.decode('latin-1')])
            pairs = [p[0] for p in parsed if p and p[0][0] and p[0][1] is not None]
            if not pairs:
                return '!NoCookie'
            return 'read %d %s' % (len(data), md5(''.join(k + '=' + v + '\n' for k, v in pairs)))
        if kind == 'multipart':
            boundary, body = data.split(b'\0', 1)
            head = b'Content-Type: multipart/form-data; boundary="' + boundary + b'"\r\n\r\n'
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
            if not message.is_multipart() or message.defects:
                return '!Malformed'
            form = hashlib.md5()
            for part in message.iter_parts():
                if part.defects:
                    return '!Malformed'
                name = part.get_param('name', header='content-disposition')
                filename = part.get_param('filename', header='content-disposition')
                payload = part.get_payload(decode=True)
                form.update(('%s\0%s\0%d\0' % (name, '' if filename is None else filename, len(payload))).encode())
                form.update(payload)
            return 'read %d %s' % (len(body), form.hexdigest())
        return '!UnknownKind'
    except Exception as error:  # any refusal is an answer
        return '!' + type(error).__name__


with open(sys.argv[1]) as lines:
    for line in lines:
        kind, _, text = line.rstrip('\n').partition(' ')
        print(verdict(kind, bytes.fromhex(text)))
