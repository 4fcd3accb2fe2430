"""A loopback server answering GET /body/<n> with case n's seeded compressed answer, written in
pieces of seeded sizes: bodies of noise, of repeated text, of runs of zeros and of their mixtures,
from empty to tens of megabytes, gzipped by Python's zlib at a seeded level (named "gzip" or
"x-gzip"), as one gzip member or split into several members one after the other (each at a level
of its own), framed by Content-Length or chunked, now and then cut short inside a member or
followed by bytes that start no member. GET /member/<n>/<k> answers member k of case n alone.
GET /params/<n> gives the case's inflated length on its first line ("cut" when the stream is cut,
"trailing" when bytes follow its last member), the length as sent on the second, a description on
the third and the number of members on the fourth.
Usage: InflateReferenceServer.py SEED [small]: "small" keeps bodies under a megabyte and splits
them into members more often.
"""

import random
import re
import socket
import sys
import zlib

from ReferenceServing import ForgivingHandler, RawServer, case_table, serve

SEED = int(sys.argv[1]) if len(sys.argv) > 1 else 1
SMALL = len(sys.argv) > 2 and sys.argv[2] == "small"
WORDS = [b"member", b"joined", b"the", b"association's", b"spring", b"activity", b"\n", b"42", b"news"]


def plain(rng):
    kind = rng.choice(["noise", "text", "text", "zeros", "mixed", "mixed"])
    size = rng.choice([0, 1, 100, 4095, 4096, 4097, rng.randint(1, 70000), rng.randint(200000, 900000),
                       rng.randint(1, 3) << 20])
    if kind == "zeros" and rng.random() < 0.3:
        size = rng.randint(8, 24) << 20
    if SMALL:
        size = min(size, rng.randint(0, 1 << 20))
    if kind == "noise":
        return kind, rng.randbytes(size)
    if kind == "zeros":
        return kind, bytes(size)
    if kind == "text":
        out = bytearray()
        while len(out) < size:
            out += rng.choice(WORDS) + b" " + str(rng.randrange(100000)).encode()
        return kind, bytes(out[:size])
    parts = []
    total = 0
    while total < size:
        n = min(size - total, rng.choice([1, 300, 5000, 70000, 300000]))
        parts.append(rng.choice([bytes(n), rng.randbytes(n), (b"abc" * (n // 3 + 1))[:n]]))
        total += n
    return kind, b"".join(parts)


class Case:
    def __init__(self, number):
        rng = random.Random(SEED * 1000003 + number)
        kind, body = plain(rng)
        self.length = len(body)
        name = rng.choice(["gzip", "gzip", "x-gzip"])
        count = 1 if rng.random() < (0.3 if SMALL else 0.7) else rng.randint(2, 5)
        bounds = sorted(rng.randint(0, len(body)) for _ in range(count - 1))
        self.members = []
        levels = []
        for start, end in zip([0] + bounds, bounds + [len(body)]):
            level = rng.choice([0, 1, 6, 9])
            levels.append(str(level))
            encoder = zlib.compressobj(level, zlib.DEFLATED, 31)
            self.members.append(encoder.compress(body[start:end]) + encoder.flush())
        stream = b"".join(self.members)
        self.compressed = len(stream)
        ends = set()
        at = 0
        for member in self.members:
            at += len(member)
            ends.add(at)
        self.cut = len(stream) > 20 and rng.random() < 0.1
        self.trailing = not self.cut and rng.random() < 0.06
        if self.cut:
            # Never at a member's end: that would be a whole body of fewer members.
            at = rng.randint(10, len(stream) - 9)
            while at in ends:
                at -= 1
            stream = stream[:at]
        elif self.trailing:
            stream += rng.choice([bytes(4), b"garbage", rng.randbytes(9), b"\x1f"])
        chunked = rng.random() < 0.4
        head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Encoding: " + name + "\r\n"
        pieces = []
        at = 0
        while at < len(stream):
            n = rng.choice([1, 7, 1000, 16384, 65536, 300000])
            pieces.append(stream[at:at + n])
            at += n
        if chunked:
            head += "Transfer-Encoding: chunked\r\n\r\n"
            self.pieces = [head.encode()] + [b"%x\r\n" % len(p) + p + b"\r\n" for p in pieces] + [b"0\r\n\r\n"]
        else:
            head += "Content-Length: " + str(len(stream)) + "\r\n\r\n"
            self.pieces = [head.encode()] + pieces
        self.name = name
        self.description = "%s %d bytes, %d member%s at level %s, %s, %s, %d pieces%s" % (
            kind, self.length, count, "" if count == 1 else "s", "/".join(levels), name,
            "chunked" if chunked else "length", len(pieces),
            ", cut" if self.cut else ", bytes after the last member" if self.trailing else "")


case = case_table(Case)


class Handler(ForgivingHandler):

    def serve(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = b""
        while True:
            while b"\r\n\r\n" not in data:
                chunk = self.request.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, _, data = data.partition(b"\r\n\r\n")
            target = head.split(b"\r\n")[0].split(b" ")
            path = target[1].decode() if len(target) > 1 else ""
            m = re.fullmatch(r"/params/(\d+)", path)
            if m:
                c = case(int(m.group(1)))
                first = "cut" if c.cut else "trailing" if c.trailing else str(c.length)
                body = (first + "\n" + str(c.compressed) + "\n" + c.description + "\n" + str(len(c.members)) + "\n").encode()
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                continue
            m = re.fullmatch(r"/member/(\d+)/(\d+)", path)
            if m:
                c = case(int(m.group(1)))
                member = c.members[int(m.group(2))]
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: " + c.name.encode() + b"\r\nContent-Length: "
                                     + str(len(member)).encode() + b"\r\n\r\n" + member)
                continue
            m = re.fullmatch(r"/body/(\d+)/\w+", path)
            if not m:
                self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            c = case(int(m.group(1)))
            # A cut stream is framed whole: its inflation fails, not its framing.
            for piece in c.pieces:
                self.request.sendall(piece)


if __name__ == "__main__":
    serve(RawServer, Handler)
