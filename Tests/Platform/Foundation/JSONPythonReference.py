#!/usr/bin/env python3
"""Reads JSON documents with Python's json module and prints each one's reading in the canonical
form JSONPythonReferenceTests.cpp writes for ours, one line per document.

Input: documents, each as its byte length on a line of its own, then its bytes.
Output per document: "!<why>" when the reader refuses it (or when ours refuses it on purpose, as
listed below), else tokens separated by spaces:
  n, t, f                       null, true, false
  i<decimal>                    an integer within int64
  r<16 hex digits>              a real, by its IEEE 754 bits (an integer beyond int64 reads as the
                                nearest real, as ours reads it)
  s<hex of the UTF-8 bytes>     a string
  a<count> ...                  an array and its elements
  d<count> s<key> <value> ...   an object, keys in byte order, the last of a repeated key standing
Refused on purpose by ours: a number beyond the double range, a lone surrogate, a value nested more
than 1024 levels deep (the root is level 1), and JSON's non-standard constants.
"""
import json
import struct
import sys

from ReferenceDocuments import documents


class Refused(Exception):
    pass


def refuse_constant(name):
    raise Refused("constant " + name)


def canonical(value, depth, out):
    if depth > 1024:
        raise Refused("nested deeper than 1024 levels")
    if value is None:
        out.append("n")
    elif value is True:
        out.append("t")
    elif value is False:
        out.append("f")
    elif isinstance(value, int):
        if -(2**63) <= value < 2**63:
            out.append("i%d" % value)
        else:
            try:
                real = float(value)
            except OverflowError:
                raise Refused("an integer beyond the double range")
            out.append("r%016x" % struct.unpack("<Q", struct.pack("<d", real))[0])
    elif isinstance(value, float):
        if value != value or value in (float("inf"), float("-inf")):
            raise Refused("a real beyond the double range")
        out.append("r%016x" % struct.unpack("<Q", struct.pack("<d", value))[0])
    elif isinstance(value, str):
        try:
            out.append("s" + value.encode("utf-8").hex())
        except UnicodeEncodeError:
            raise Refused("a lone surrogate")
    elif isinstance(value, list):
        out.append("a%d" % len(value))
        for item in value:
            canonical(item, depth + 1, out)
    else:
        keys = []
        for key in value:
            try:
                keys.append((key.encode("utf-8"), key))
            except UnicodeEncodeError:
                raise Refused("a lone surrogate in a key")
        keys.sort()
        out.append("d%d" % len(keys))
        for encoded, key in keys:
            out.append("s" + encoded.hex())
            canonical(value[key], depth + 1, out)


def main():
    sys.setrecursionlimit(20000)
    lines = []
    for document in documents(sys.argv[1]):
        try:
            # Bytes: a leading UTF-8 byte-order mark is skipped, as JSON's standard allows.
            value = json.loads(document, parse_constant=refuse_constant)
            out = []
            canonical(value, 1, out)
            lines.append(" ".join(out))
        except Refused as why:
            lines.append("!" + str(why))
        except (ValueError, RecursionError) as why:
            lines.append("!" + str(why).replace("\n", " ")[:200])
    sys.stdout.write("\n".join(lines) + "\n")


main()
