#!/usr/bin/env python3
"""Checks the request serializer's query strings and form bodies against a model written with
Python's urllib.parse, and decodes what a loopback server received with parse_qsl.

Input: a JSON array of cases (ULParameterReferenceTests.cpp), each with
  parameters  the nested parameters (objects, arrays, strings, numbers, booleans, null)
  charset     the label the serializer names ("utf-8", "iso-8859-1", "gb18030", "utf-16")
  base        the URL the parameters were added to
  get         the URL the serializer built for GET
  post, type  the form body it built for POST (hex) and its Content-Type
  sentTarget  (some cases) the request target a server received for that GET
  sentBody, sentType  (some cases) the body and Content-Type it received for that POST
Prints one line per mismatch, then "checked <cases> sent <requests>".
"""
import json
import sys
from urllib.parse import parse_qsl, quote, urlsplit, urlunsplit

# A "utf-16" label without a byte-order mark is read big-endian.
CODECS = {"utf-8": "utf-8", "iso-8859-1": "latin-1", "gb18030": "gb18030", "utf-16": "utf-16-be"}


def describe(value):
    if value is True:
        return "1"
    if value is False:
        return "0"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return "%.15g" % value
    return value


def flatten(key, value):
    """The pairs in order: an object's keys by their UTF-8 bytes, "key[nested]"; an array's
    elements as "key[]"; anything else one pair (null: a bare key)."""
    if isinstance(value, dict):
        for nested in sorted(value, key=lambda k: k.encode("utf-8")):
            yield from flatten(nested if not key else "%s[%s]" % (key, nested), value[nested])
    elif isinstance(value, list):
        for item in value:
            yield from flatten(key + "[]", item)
    else:
        yield key, value


def query_string(parameters, codec):
    rendered = []
    for key, value in flatten("", parameters):
        field = quote(key, safe="[]", encoding=codec, errors="strict")
        rendered.append(field if value is None else field + "=" + quote(describe(value), safe="", encoding=codec, errors="strict"))
    return "&".join(rendered)


def with_query(url, query):
    parts = urlsplit(url)
    joined = parts.query + "&" + query if parts.query else query
    return urlunsplit((parts.scheme, parts.netloc, parts.path, joined, parts.fragment))


def decoded_pairs(parameters):
    return [(key, "" if value is None else describe(value)) for key, value in flatten("", parameters)]


def main():
    cases = json.load(open(sys.argv[1], encoding="utf-8"))
    sent = 0
    for index, case in enumerate(cases):
        def mismatch(what, expected, got):
            print("mismatch %d (%s, %s): %s: expected %r, got %r" % (index, case["charset"], case["base"], what, expected, got))

        codec = CODECS[case["charset"]]
        query = query_string(case["parameters"], codec)
        if case["get"] != with_query(case["base"], query):
            mismatch("GET URL", with_query(case["base"], query), case["get"])
        body = query.encode(codec).hex()
        if case["post"] != body:
            mismatch("form body", body, case["post"])
        form_type = "application/x-www-form-urlencoded; charset=" + case["charset"]
        if case["type"] != form_type:
            mismatch("Content-Type", form_type, case["type"])
        expected = decoded_pairs(case["parameters"])
        if "sentTarget" in case:
            sent += 1
            # The URL's own query (ASCII) comes first, then the parameters in the charset.
            own = urlsplit(case["base"]).query
            received = urlsplit(case["sentTarget"]).query
            if own and not received.startswith(own + "&"):
                mismatch("the URL's own query first", own + "&", received)
            received = received[len(own) + 1 :] if own else received
            pairs = parse_qsl(received, keep_blank_values=True, encoding=codec, errors="strict")
            if pairs != expected:
                mismatch("query the server decoded", expected, pairs)
        if "sentBody" in case:
            sent += 1
            text = bytes.fromhex(case["sentBody"]).decode(codec)
            received = parse_qsl(text, keep_blank_values=True, encoding=codec, errors="strict")
            if received != expected:
                mismatch("form the server decoded", expected, received)
            if case["sentType"] != form_type:
                mismatch("Content-Type the server got", form_type, case["sentType"])
    print("checked %d sent %d" % (len(cases), sent))


main()
