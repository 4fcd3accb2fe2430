#!/usr/bin/env python3
"""Reads property lists with Python's plistlib, describes each in the form
PropertyListReferenceTests.cpp writes for ours, and writes each again with plistlib.

Input: one line per list, its XML bytes and its binary bytes as hex, separated by a space.
Output: two lines per list, for its XML then its binary bytes: the description of what plistlib
read, a space, and the hex of plistlib's own bytes of it in the same format; or "!<why>" when
plistlib refuses it.
"""
import datetime
import plistlib
import struct
import sys

EPOCH = datetime.datetime(1970, 1, 1)


def desc(v):
    if isinstance(v, bool): return 'T' if v else 'F'
    if isinstance(v, int): return 'i%d' % v
    if isinstance(v, float): return 'r' + struct.pack('>d', v).hex()
    if isinstance(v, str): return 's' + v.encode('utf-8').hex()
    if isinstance(v, bytes): return 'b' + v.hex()
    if isinstance(v, datetime.datetime): return 'd%d' % ((v - EPOCH) // datetime.timedelta(microseconds=1))
    if isinstance(v, list): return '[' + ','.join(desc(x) for x in v) + ']'
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode('utf-8'))
        return '{' + ','.join(desc(k) + ':' + desc(v[k]) for k in keys) + '}'
    raise TypeError(type(v).__name__)


lines = []
with open(sys.argv[1]) as f:
    for line in f:
        for data, fmt in zip(line.split(), (plistlib.FMT_XML, plistlib.FMT_BINARY)):
            try:
                value = plistlib.loads(bytes.fromhex(data))
                lines.append(desc(value) + ' ' + plistlib.dumps(value, fmt=fmt).hex())
            except Exception as e:
                lines.append(('!%s: %s' % (type(e).__name__, e)).replace('\n', ' '))
sys.stdout.write('\n'.join(lines) + '\n')
