#!/usr/bin/env python3
"""Reads XML documents with Python's xml.sax (expat) and prints each one's events in the form
NSXMLParserPythonReferenceTests.cpp writes for ours, one line per document.

Input: documents, each as its byte length on a line of its own, then its bytes.
Output per document: "!<why>" when the parser refuses it, else tokens separated by spaces:
  s<hex of the name> a<count> k<hex> v<hex> ...   an element's start and its attributes, by key
  t<hex>                                          the text between two other events, whole
  e<hex of the name>                              an element's end
Names, keys, values and text are given as the hex of their UTF-8 bytes. External entities are not
read (the parser's default): a reference to one in content reads as nothing.
"""
import io
import sys
import xml.sax
import xml.sax.handler

from ReferenceDocuments import documents


def hexed(text):
    return text.encode("utf-8", "surrogatepass").hex()


class Events(xml.sax.handler.ContentHandler):
    def __init__(self):
        super().__init__()
        self.out = []
        self.text = []

    def flush(self):
        if self.text:
            self.out.append("t" + hexed("".join(self.text)))
            self.text = []

    def startElement(self, name, attrs):
        self.flush()
        items = sorted((hexed(k), hexed(v)) for k, v in attrs.items())
        self.out.append("s" + hexed(name))
        self.out.append("a%d" % len(items))
        for k, v in items:
            self.out.append("k" + k)
            self.out.append("v" + v)

    def endElement(self, name):
        self.flush()
        self.out.append("e" + hexed(name))

    def characters(self, content):
        self.text.append(content)


def read(document):
    parser = xml.sax.make_parser()
    parser.setFeature(xml.sax.handler.feature_namespaces, False)
    parser.setFeature(xml.sax.handler.feature_external_ges, False)
    parser.setFeature(xml.sax.handler.feature_external_pes, False)
    events = Events()
    parser.setContentHandler(events)
    try:
        parser.parse(io.BytesIO(document))
    except (xml.sax.SAXException, ValueError, LookupError) as why:
        return "!" + str(why).replace("\n", " ")[:200]
    events.flush()
    return " ".join(events.out)


def main():
    lines = [read(document) for document in documents(sys.argv[1])]
    sys.stdout.write("\n".join(lines) + "\n")


main()
