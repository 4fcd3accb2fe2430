#!/usr/bin/env python3
"""Reads a member's home with Python's sqlite3 and plistlib, for UpgradeTests.

Input: the home folder on the first line, the member's id on the second.
Output, one fact a line, values described as KeyedArchivePythonReference.py describes them:
  row <Entity>/<Z_PK>                        every row of every entity table of the member's store
  field <Entity>/<Z_PK> <name> <value>       every column (an attribute, or a to-one's row number)
                                             and every to-many list ([rows] in the stored order)
  archive <Entity>/<Z_PK> <name> <graph>     a blob read as a keyed archive ("!" when it is none)
  default <key> <value>                      the user defaults' top-level entries
  credential <key> <user> <password>         the credentials file's entries (not its format)
  cache <key> <seconds since 1970> <file>    the image cache's index: the expiry and the file's
                                             bytes as hex ("none" when the home has no such file)
"""
import datetime
import os
import plistlib
import sqlite3
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'Platform', 'Foundation'))
import KeyedArchivePythonReference as archives  # noqa: E402

EPOCH = datetime.datetime(1970, 1, 1)


def plain(v):
    if isinstance(v, datetime.datetime):
        return archives.Date((v - EPOCH).total_seconds())
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    return v


def desc(v):
    return archives.desc(plain(v))


def store(path):
    out = []
    db = sqlite3.connect('file:' + path + '?mode=ro', uri=True)
    tables = [name for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    columns = {t: [c[1] for c in db.execute('PRAGMA table_info("%s")' % t)] for t in tables}
    entities = {t[2:] for t in tables if 'Z_PK' in columns[t]}
    for entity in sorted(entities):
        table = 'Z_' + entity
        names = columns[table]
        for row in db.execute('SELECT * FROM "%s" ORDER BY Z_PK' % table):
            fields = dict(zip(names, row))
            key = '%s/%d' % (entity, fields['Z_PK'])
            out.append('row ' + key)
            for name, value in fields.items():
                if not name.startswith('Z') or name.startswith('Z_'):
                    continue  # the row's number and version
                out.append('field %s %s %s' % (key, name[1:], desc(value)))
                if isinstance(value, bytes):
                    try:
                        graph = desc(archives.read(value))
                    except Exception:
                        graph = '!'
                    out.append('archive %s %s %s' % (key, name[1:], graph))
    # To-many lists: a join table "Z_<Entity>_<name>" of owner, target and place.
    for table in sorted(tables):
        if columns[table] != ['Z_OWNER', 'Z_TARGET', 'Z_ORD']:
            continue
        entity, name = table[2:].split('_', 1)
        lists = {}
        for owner, target in db.execute('SELECT Z_OWNER, Z_TARGET FROM "%s" ORDER BY Z_OWNER, Z_ORD' % table):
            lists.setdefault(owner, []).append(target)
        for (pk,) in db.execute('SELECT Z_PK FROM "Z_%s" ORDER BY Z_PK' % entity):
            out.append('field %s/%d %s [%s]' % (entity, pk, name, ','.join('i%d' % t for t in lists.get(pk, []))))
    db.close()
    return out


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        home, member = f.read().split('\n')[:2]
    library = os.path.join(home, 'Library')
    out = store(os.path.join(library, member, 'DataModel', 'TarvoData.sqlite'))
    with open(os.path.join(library, 'Preferences', 'com.tarvo.member.plist'), 'rb') as f:
        for key, value in sorted(plistlib.load(f).items()):
            out.append('default %s %s' % (desc(key), desc(value)))
    with open(os.path.join(library, 'Credentials', 'URLCredentials.plist'), 'rb') as f:
        for key, entry in sorted(plistlib.load(f).items()):
            if key != 'format':
                out.append('credential %s %s %s' % (desc(key), desc(entry['user']), desc(entry['password'])))
    cache = os.path.join(library, 'Caches', 'com.tarvo.member', 'RICache')
    with open(os.path.join(cache, 'RICache.plist'), 'rb') as f:
        for key, expiry in sorted(plistlib.load(f).items()):
            path = os.path.join(cache, key)
            data = 'none'
            if os.path.exists(path):
                with open(path, 'rb') as picture:
                    data = picture.read().hex()
            out.append('cache %s %r %s' % (key, (expiry - EPOCH).total_seconds(), data))
    sys.stdout.write('\n'.join(out) + '\n')


main()
