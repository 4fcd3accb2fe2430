#!/usr/bin/env python3
"""Tells whether Python's own readers read each input or refuse it.

Input: one line per input, its kind ("plist", "json" or "xml") and its bytes as hex, separated by a space.
Output: one line per input, "read" or "!<why>": plistlib for property lists, json for JSON, expat (with its
default amplification limits) for XML documents.
"""
import json
import plistlib
import sys
import xml.parsers.expat


def verdict(kind, data):
    try:
        if kind == 'plist':
            plistlib.loads(data)
        elif kind == 'json':
            json.loads(data)
        else:
            parser = xml.parsers.expat.ParserCreate()
            parser.CharacterDataHandler = lambda text: None
            parser.StartElementHandler = lambda name, attributes: None
            parser.Parse(data, True)
        return 'read'
    except Exception as error:  # any refusal is an answer
        return '!' + type(error).__name__


with open(sys.argv[1]) as lines:
    for line in lines:
        kind, text = line.split()
        print(verdict(kind, bytes.fromhex(text)))
