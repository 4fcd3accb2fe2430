#!/usr/bin/env python3
"""Reads keyed archives with Python's plistlib and a reader of the keyed-archive layout written
from its description, and writes archives of the same graphs in that layout for ours to read.

Input: one line per archive, its bytes as hex.
Output: two lines per archive:
  the description (below) of the graph plistlib and the layout reader find in it, or "!<why>";
  the description of the graph as an archive of the platform's layout carries it, a space, and the
  hex of such an archive written here with plistlib: equal strings and equal containers shared
  (one object referred to from every place), lists now and then in the per-item layout of sets
  ("NS.object.0", "NS.object.1", ...), dates by their seconds since 2001 only; the description is
  of what plistlib and the layout reader find in that archive.
Description: T/F, i<integer>, r<hex of the double's bits>, s<hex of UTF-8>, b<hex>,
d<hex of the bits of the seconds since 1970>, n (null), [a,b], {key:value} by key bytes.
"""
import plistlib
import random
import struct
import sys

SINCE_1970_AT_2001 = 978307200.0


def bits(x):
    return struct.pack('>d', x).hex()


class Date:
    def __init__(self, since1970):
        self.since1970 = since1970


def desc(v):
    if v is None: return 'n'
    if isinstance(v, bool): return 'T' if v else 'F'
    if isinstance(v, int): return 'i%d' % v
    if isinstance(v, float): return 'r' + bits(v)
    if isinstance(v, str): return 's' + v.encode('utf-8', 'surrogatepass').hex()
    if isinstance(v, bytes): return 'b' + v.hex()
    if isinstance(v, Date): return 'd' + bits(v.since1970)
    if isinstance(v, list): return '[' + ','.join(desc(x) for x in v) + ']'
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode('utf-8', 'surrogatepass'))
        return '{' + ','.join(desc(k) + ':' + desc(v[k]) for k in keys) + '}'
    raise TypeError(type(v).__name__)


LISTS = ('NSArray', 'NSMutableArray', 'NSSet', 'NSMutableSet', 'NSOrderedSet', 'NSMutableOrderedSet')
DICTIONARIES = ('NSDictionary', 'NSMutableDictionary')


def read(data):
    archive = plistlib.loads(data)
    if archive.get('$archiver') != 'NSKeyedArchiver':
        raise ValueError('not a keyed archive')
    objects = archive['$objects']

    def decode(ref, depth=0):
        if depth > 600:
            raise ValueError('too deep')
        uid = ref.data
        if uid == 0:
            return None
        o = objects[uid]
        if not isinstance(o, dict):
            return o
        cls = objects[o['$class'].data]['$classname']
        if cls in LISTS:
            if 'NS.objects' in o:
                return [decode(r, depth + 1) for r in o['NS.objects']]
            items, i = [], 0
            while 'NS.object.%d' % i in o:
                items.append(decode(o['NS.object.%d' % i], depth + 1))
                i += 1
            return items
        if cls in DICTIONARIES:
            keys = [decode(r, depth + 1) for r in o['NS.keys']]
            values = [decode(r, depth + 1) for r in o['NS.objects']]
            return dict(zip(keys, values))
        if cls == 'NSDate':
            # Our archiver keeps the exact seconds since 1970 beside NS.time when NS.time loses them.
            exact = o.get('TR.timeSince1970')
            since1970 = o['NS.time'] + SINCE_1970_AT_2001
            if isinstance(exact, float) and abs(exact - since1970) <= 1e-6 * max(1.0, abs(since1970)):
                since1970 = exact
            return Date(since1970)
        if cls == 'NSNull':
            return None
        if cls in ('NSString', 'NSMutableString'):
            return o['NS.string']
        if cls in ('NSData', 'NSMutableData'):
            return o['NS.data']
        raise ValueError('class ' + cls)

    return decode(archive['$top']['root'])


def write(graph, rng):
    """The graph in the platform's layout; returns (what it carries, bytes)."""
    objects = ['$null']
    classes = {}
    shared = {}

    def cls(name):
        if name not in classes:
            objects.append({'$classname': name, '$classes': [name, 'NSObject']})
            classes[name] = len(objects) - 1
        return plistlib.UID(classes[name])

    def encode(v):
        if v is None:
            return plistlib.UID(0) if rng.random() < 0.5 else record('NSNull', {})
        key = desc(v)
        if key in shared:
            return plistlib.UID(shared[key])
        if isinstance(v, list):
            uid = reserve(key)
            refs = [encode(x) for x in v]
            if rng.random() < 0.3:
                fields = {'NS.object.%d' % i: r for i, r in enumerate(refs)}
                fill(uid, 'NSOrderedSet' if rng.random() < 0.5 else 'NSSet', fields)
            else:
                fill(uid, 'NSArray', {'NS.objects': refs})
            return plistlib.UID(uid)
        if isinstance(v, dict):
            uid = reserve(key)
            keys = sorted(v)
            fill(uid, 'NSDictionary', {'NS.keys': [encode(k) for k in keys], 'NS.objects': [encode(v[k]) for k in keys]})
            return plistlib.UID(uid)
        if isinstance(v, Date):
            return record('NSDate', {'NS.time': v.since1970 - SINCE_1970_AT_2001})
        objects.append(v)
        shared[key] = len(objects) - 1
        return plistlib.UID(len(objects) - 1)

    def reserve(key):
        objects.append(None)
        shared[key] = len(objects) - 1
        return len(objects) - 1

    def fill(uid, name, fields):
        fields['$class'] = cls(name)
        objects[uid] = fields

    def record(name, fields):
        objects.append(None)
        uid = len(objects) - 1
        fill(uid, name, fields)
        return plistlib.UID(uid)

    root = encode(graph)
    archive = {'$archiver': 'NSKeyedArchiver', '$version': 100000, '$objects': objects, '$top': {'root': root}}
    data = plistlib.dumps(archive, fmt=plistlib.FMT_BINARY)

    # What the archive carries, as plistlib and the layout reader find it (dates by their seconds
    # since 2001; plistlib shares 0.0 and -0.0 as one object).
    return read(data), data


def main():
    rng = random.Random(0x6b657961)
    out = []
    with open(sys.argv[1]) as f:
        for line in f:
            try:
                graph = read(bytes.fromhex(line.strip()))
                out.append(desc(graph))
                carried, data = write(graph, rng)
                out.append(desc(carried) + ' ' + data.hex())
            except Exception as e:
                why = ('!%s: %s' % (type(e).__name__, e)).replace('\n', ' ')
                out += [why, why]
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':  # other references import its reader
    main()
