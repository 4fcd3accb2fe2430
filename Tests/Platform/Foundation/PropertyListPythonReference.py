#!/usr/bin/env python3
"""Reads property lists with Python's plistlib, describes each in the form
PropertyListReferenceTests.cpp writes for ours, and writes each again with plistlib.

Input: one line per list, its XML bytes and its binary bytes as hex, separated by a space ("-"
for a list that has no XML form).
Output: two lines per list, for its XML then its binary bytes: the description of what plistlib
read, the hex of plistlib's own bytes of it in the same format and the description of what
plistlib reads from those (plistlib writes a carriage return in XML as a line feed, and shares
0.0 and -0.0 as one object in binary), separated by spaces; or "!<why>" when plistlib refuses it;
or "-" for no XML. The binary line ends with a fourth field: plistlib's bytes again with every
repeated reference to a scalar given an object of its own at the same offset (several entries of
the offset table naming one object), checked to read the same by plistlib.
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


def reshare(data):
    offset_size, ref_size, count, top, table = struct.unpack('>6xBBQQQ', data[-32:])
    offsets = [int.from_bytes(data[table + i * offset_size:table + (i + 1) * offset_size], 'big')
               for i in range(count)]
    order = sorted(range(count), key=lambda i: offsets[i])
    ends = {i: (offsets[order[k + 1]] if k + 1 < count else table) for k, i in enumerate(order)}
    containers = {}
    for i in range(count):
        at = offsets[i]
        marker = data[at]
        if marker >> 4 not in (0xA, 0xD):
            continue
        n, at = marker & 0xF, at + 1
        if n == 0xF:
            size = 1 << (data[at] & 0xF)
            n, at = int.from_bytes(data[at + 1:at + 1 + size], 'big'), at + 1 + size
        n *= 2 if marker >> 4 == 0xD else 1
        refs = [int.from_bytes(data[at + j * ref_size:at + (j + 1) * ref_size], 'big') for j in range(n)]
        containers[i] = (data[offsets[i]:at], refs)
    seen, extra = set(), []
    for i in sorted(containers):
        refs = containers[i][1]
        for j, ref in enumerate(refs):
            if ref in containers:
                continue
            if ref in seen:
                extra.append(ref)
                refs[j] = count + len(extra) - 1
            else:
                seen.add(ref)
    total = count + len(extra)
    new_ref = max(1, (total.bit_length() + 7) // 8)
    out = bytearray(b'bplist00')
    placed = []
    for i in range(count):
        placed.append(len(out))
        if i in containers:
            head, refs = containers[i]
            out += head + b''.join(r.to_bytes(new_ref, 'big') for r in refs)
        else:
            out += data[offsets[i]:ends[i]]
    table_at = len(out)
    new_offset = max(1, (table_at.bit_length() + 7) // 8)
    for o in placed + [placed[r] for r in extra]:
        out += o.to_bytes(new_offset, 'big')
    out += struct.pack('>6xBBQQQ', new_offset, new_ref, total, top, table_at)
    return bytes(out)


lines = []
with open(sys.argv[1]) as f:
    for line in f:
        for data, fmt in zip(line.split(), (plistlib.FMT_XML, plistlib.FMT_BINARY)):
            if data == '-':
                lines.append('-')
                continue
            try:
                value = plistlib.loads(bytes.fromhex(data))
                theirs = plistlib.dumps(value, fmt=fmt)
                again = desc(plistlib.loads(theirs))
                out = desc(value) + ' ' + theirs.hex() + ' ' + again
                if fmt == plistlib.FMT_BINARY:
                    shared = reshare(theirs)
                    if desc(plistlib.loads(shared)) != again:
                        raise ValueError('plistlib reads the reshared list differently')
                    out += ' ' + shared.hex()
                lines.append(out)
            except Exception as e:
                lines.append(('!%s: %s' % (type(e).__name__, e)).replace('\n', ' '))
sys.stdout.write('\n'.join(lines) + '\n')
