"""A loopback server for the download cache: GET /c/<n>/<client> with the header "X-Step: k" answers
step k of case n. Each client (the cache under test, or libcurl driving the plain model) has its own
copy of the case's document, which starts at version 0 and moves on at each "changed" step. A step
is one of: "same" (a 304 when the request's validator names the current version, else the whole
document), "changed" (a new version, then as "same"), "full" (the whole document whatever was
asked), "cut" (the whole document's head, then the connection closes early) and "404". Each version
has its own body and validators (an ETag, a Last-Modified date, both or neither, as the case
chooses); each step its own freshness headers (max-age of an hour or 0, no-store, no-cache, an
Expires in the past or the future, or none). GET /log/<n>/<client> lists, a line a request, the
step, the If-None-Match and If-Modified-Since received ("-" when absent) and the status sent.
Usage: CacheReferenceServer.py SEED
"""

import random
import re
import socket
import sys
import threading

from ReferenceServing import ForgivingHandler, RawServer, serve

SEED = int(sys.argv[1]) if len(sys.argv) > 1 else 1
KINDS = ["same", "same", "same", "changed", "changed", "full", "cut", "404"]
FRESHNESS = ["max-age=3600", "max-age=3600", "max-age=0", "no-store", "no-cache", "expires-past",
             "expires-future", "none"]
PAGE = b"<html>not here</html>"


class Case:
    def __init__(self, number):
        rng = random.Random(SEED * 1000003 + number)
        self.number = number
        self.validators = rng.choice(["both", "both", "etag", "lastmod", "none"])
        self.steps = [(rng.choice(KINDS), rng.choice(FRESHNESS)) for _ in range(64)]
        self.bodies = {}
        self.version = {}
        self.log = {}

    def body(self, version):
        if version not in self.bodies:
            rng = random.Random((SEED * 1000003 + self.number) * 7919 + version)
            size = rng.choice([0, 1, rng.randint(0, 100), rng.randint(0, 5000)])
            self.bodies[version] = bytes(rng.randrange(256) for _ in range(size))
        return self.bodies[version]


CASES = {}
LOCK = threading.Lock()


def case(number):
    if number not in CASES:
        CASES[number] = Case(number)
    return CASES[number]


def validator_headers(c, version):
    etag = '"v%d-%d"' % (version, len(c.body(version)))
    modified = "Mon, %02d Jan 2024 00:00:00 GMT" % (1 + version % 28)
    headers = {}
    if c.validators in ("both", "etag"):
        headers["ETag"] = etag
    if c.validators in ("both", "lastmod"):
        headers["Last-Modified"] = modified
    return headers


def freshness_headers(freshness):
    if freshness.startswith("max-age") or freshness in ("no-store", "no-cache"):
        return {"Cache-Control": freshness}
    if freshness == "expires-past":
        return {"Expires": "Thu, 01 Jan 2004 00:00:00 GMT"}
    if freshness == "expires-future":
        return {"Expires": "Fri, 01 Jan 2100 00:00:00 GMT"}
    return {}


def head(status, headers, length=None):
    lines = ["HTTP/1.1 " + status] + ([] if length is None else ["Content-Length: %d" % length])
    lines += ["%s: %s" % item for item in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def reply(c, client, step, asked):
    """The reply's bytes, whether the connection closes after them, and its status."""
    kind, freshness = c.steps[step % len(c.steps)]
    version = c.version.get(client, 0)
    if kind == "changed":
        version += 1
        c.version[client] = version
    if kind == "404":
        return head("404 Not Found", {}, len(PAGE)) + PAGE, False, 404
    body = c.body(version)
    headers = validator_headers(c, version)
    headers.update(freshness_headers(freshness))
    if kind in ("same", "changed"):
        if "if-none-match" in asked and "ETag" in headers:
            matched = asked["if-none-match"] == headers["ETag"]
        elif "if-modified-since" in asked and "Last-Modified" in headers and "if-none-match" not in asked:
            matched = asked["if-modified-since"] == headers["Last-Modified"]
        else:
            matched = False
        if matched:
            return head("304 Not Modified", headers), False, 304
    if kind == "cut":
        announced = len(body) + 5
        return head("200 OK", headers, announced) + body[:len(body) // 2], True, 200
    return head("200 OK", headers, len(body)) + body, False, 200


class Handler(ForgivingHandler):

    def serve(self):
        data = b""
        while True:
            while b"\r\n\r\n" not in data:
                chunk = self.request.recv(65536)
                if not chunk:
                    return
                data += chunk
            text, _, data = data.partition(b"\r\n\r\n")
            lines = text.decode("latin-1").split("\r\n")
            words = lines[0].split(" ")
            path = words[1] if len(words) > 1 else ""
            asked = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                asked[name.strip().lower()] = value.strip()
            m = re.fullmatch(r"/log/(\d+)/(\w+)", path)
            if m:
                with LOCK:
                    body = "".join(case(int(m.group(1))).log.get(m.group(2), [])).encode()
                self.request.sendall(head("200 OK", {}, len(body)) + body)
                continue
            m = re.fullmatch(r"/c/(\d+)/(\w+)", path)
            if not m or "x-step" not in asked:
                self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            client = m.group(2)
            step = int(asked["x-step"])
            with LOCK:
                c = case(int(m.group(1)))
                out, close, status = reply(c, client, step, asked)
                c.log.setdefault(client, []).append("%d %s %s %d\n" % (
                    step, asked.get("if-none-match", "-").replace(" ", "_"),
                    asked.get("if-modified-since", "-").replace(" ", "_"), status))
            self.request.sendall(out)
            if close:
                self.request.shutdown(socket.SHUT_WR)
                return


if __name__ == "__main__":
    serve(RawServer, Handler)
