#!/usr/bin/env python3
"""Reads the property lists a crashed home holds with Python's plistlib, for CrashReferenceTests.

Input: one path a line.
Output: one line a path: "missing" when there is no such file, "!<why>" when plistlib cannot read
it, else the JSON of what it read (dates as {"date": seconds since 1970}, data as {"data": hex}).
"""
import datetime
import json
import os
import plistlib
import sys

EPOCH = datetime.datetime(1970, 1, 1)


def plain(v):
    if isinstance(v, datetime.datetime):
        return {'date': (v - EPOCH).total_seconds()}
    if isinstance(v, bytes):
        return {'data': v.hex()}
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, dict):
        return {k: plain(x) for k, x in v.items()}
    return v


with open(sys.argv[1], encoding='utf-8') as paths:
    for path in paths.read().split('\n'):
        if not path:
            continue
        if not os.path.exists(path):
            print('missing')
            continue
        try:
            with open(path, 'rb') as f:
                print(json.dumps(plain(plistlib.load(f)), ensure_ascii=True))
        except Exception as e:  # any refusal is a finding
            print('!' + type(e).__name__)
