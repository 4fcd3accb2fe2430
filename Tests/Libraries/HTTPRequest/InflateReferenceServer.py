"""A loopback server answering GET /body/<n> with case n's seeded compressed answer, written in
pieces of seeded sizes: bodies of noise, of repeated text, of runs of zeros and of their mixtures,
from empty to tens of megabytes, gzipped by Python's zlib at a seeded level (named "gzip" or
"x-gzip"), framed by Content-Length or chunked, and now and then cut short. GET /params/<n> gives
the case's inflated length on its first line ("cut" when the stream is cut), the length as sent on
the second and a description on the third. Usage: InflateReferenceServer.py SEED
"""

import random
import re
import socket
import sys
import zlib

from ReferenceServing import ForgivingHandler, RawServer, case_table, serve

SEED = int(sys.argv[1]) if len(sys.argv) > 1 else 1
WORDS = [b"member", b"joined", b"the", b"association's", b"spring", b"activity", b"\n", b"42", b"news"]


def plain(rng):
    kind = rng.choice(["noise", "text", "text", "zeros", "mixed", "mixed"])
    size = rng.choice([0, 1, 100, 4095, 4096, 4097, rng.randint(1, 70000), rng.randint(200000, 900000),
                       rng.randint(1, 3) << 20])
    if kind == "zeros" and rng.random() < 0.3:
        size = rng.randint(8, 24) << 20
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
        level = rng.choice([0, 1, 6, 9])
        name = rng.choice(["gzip", "gzip", "x-gzip"])
        encoder = zlib.compressobj(level, zlib.DEFLATED, 31)
        stream = encoder.compress(body) + encoder.flush()
        self.compressed = len(stream)
        self.cut = len(stream) > 20 and rng.random() < 0.1
        if self.cut:
            stream = stream[:rng.randint(10, len(stream) - 9)]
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
        self.description = "%s %d bytes, level %d, %s, %s, %d pieces%s" % (
            kind, self.length, level, name, "chunked" if chunked else "length",
            len(pieces), ", cut" if self.cut else "")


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
                body = (("cut" if c.cut else str(c.length)) + "\n" + str(c.compressed) + "\n" + c.description + "\n").encode()
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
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
