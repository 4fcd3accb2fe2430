"""A loopback server answering GET or HEAD /frame/<n>/<client> with the seeded framing of case n,
written byte for byte: status lines with and without reasons, 1xx answers before the final one,
headers repeated, folded or oddly spaced, bodies sized by Content-Length, chunked (extensions,
trailers, upper and lower case sizes) or delimited by the close, 204/304 and HEAD with announced
lengths, Content-Length conflicts, and answers cut short. GET /params/<n> gives the case's method
on its first line and a description on the second. Usage: FramingReferenceServer.py SEED
"""

import random
import re
import socket
import sys

from ReferenceServing import ForgivingHandler, RawServer, case_table, serve

SEED = int(sys.argv[1]) if len(sys.argv) > 1 else 1
TOKEN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def word(rng, low, high, pool=TOKEN):
    return "".join(rng.choice(pool) for _ in range(rng.randint(low, high)))


class Case:
    def __init__(self, number):
        rng = random.Random(SEED * 1000003 + number)
        self.method = "HEAD" if rng.random() < 0.15 else "GET"
        notes = []
        out = b""
        for _ in range(rng.choice([0, 0, 0, 1, 2])):
            interim = rng.choice([b"HTTP/1.1 100 Continue\r\n\r\n", b"HTTP/1.1 102 Processing\r\n\r\n",
                                  b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"])
            out += interim
            notes.append("1xx")
        version = rng.choice(["HTTP/1.1"] * 4 + ["HTTP/1.0"])
        status = rng.choice([200] * 6 + [201, 203, 204, 299, 304, 404, 410, 500, 503, 599])
        reason = rng.choice(["OK", "", "Some Reason Here", "Ok then"])
        line = version + " " + str(status) + (" " + reason if reason or rng.random() < 0.5 else "")
        headers = []
        self.check = word(rng, 1, 12, TOKEN + " -_.;=,/")
        self.check = self.check.strip() or "x"
        headers.append(rng.choice(["X-Check", "x-check", "X-CHECK"]) + ":" + rng.choice(["", " ", "  ", "\t"]) + self.check
                       + rng.choice(["", " ", "\t "]))
        multi = [word(rng, 1, 6) for _ in range(rng.randint(1, 3))]
        for value in multi:
            headers.append("X-Multi: " + value)
        if rng.random() < 0.2:
            headers.append("X-Folded: " + word(rng, 1, 5) + "\r\n" + rng.choice([" ", "\t", "  "]) + word(rng, 1, 5))
            notes.append("folded")
        for _ in range(rng.randint(0, 3)):
            headers.append("X-" + word(rng, 1, 8) + ": " + word(rng, 0, 10))
        body = bytes(rng.randrange(256) for _ in range(rng.choice([0, 1, 5, 100, rng.randint(0, 3000)])))
        framing = rng.choice(["length"] * 4 + ["chunked"] * 4 + ["close", "length-and-chunked", "same-lengths",
                                                                  "conflicting-lengths", "cut-length", "cut-chunked"])
        notes.append(framing)
        keep = framing not in ("close", "cut-length", "cut-chunked") and version == "HTTP/1.1" and rng.random() < 0.7
        self.close = not keep
        if not keep:
            headers.append(rng.choice(["Connection: close", "connection: Close"]))
        payload = b""
        if framing == "length":
            headers.append("Content-Length: " + str(len(body)))
            payload = body
        elif framing in ("chunked", "length-and-chunked", "cut-chunked"):
            headers.append("Transfer-Encoding: " + rng.choice(["chunked", "Chunked", "chunked"]))
            if framing == "length-and-chunked":
                headers.append("Content-Length: " + str(rng.randint(0, 50)))
            at = 0
            while at < len(body):
                size = min(len(body) - at, rng.choice([1, 7, 100, 1000, 4096]))
                digits = "%x" % size if rng.random() < 0.5 else "%X" % size
                if rng.random() < 0.15:
                    digits = "0" + digits
                extension = rng.choice(["", "", ";name=value", ";flag", ';q="a;b"', " ;ext=1"])
                payload += (digits + extension + "\r\n").encode() + body[at:at + size] + b"\r\n"
                at += size
            payload += b"0" + rng.choice([b"", b";last=1"]) + b"\r\n"
            if rng.random() < 0.3:
                payload += b"X-Trailer: " + word(rng, 1, 6).encode() + b"\r\n"
                notes.append("trailer")
            payload += b"\r\n"
            if framing == "cut-chunked":
                payload = payload[:rng.randint(0, max(0, len(payload) - 6))]
        elif framing == "close":
            payload = body
        elif framing == "same-lengths":
            headers.append("Content-Length: " + str(len(body)))
            headers.append("Content-Length: " + str(len(body)))
            payload = body
        elif framing == "conflicting-lengths":
            headers.append("Content-Length: " + str(len(body)))
            headers.append("Content-Length: " + str(len(body) + rng.randint(1, 9)))
            payload = body
        elif framing == "cut-length":
            headers.append("Content-Length: " + str(len(body) + rng.randint(1, 50)))
            payload = body
        rng.shuffle(headers)
        head = (line + "\r\n" + "".join(h + "\r\n" for h in headers) + "\r\n").encode()
        bodyless = self.method == "HEAD" or status in (204, 304)
        if bodyless:
            # Nothing follows the head of an answer that has no body, whatever it announces.
            payload = b""
        self.bytes = out + head + payload
        self.description = self.method + " " + line + " [" + ",".join(notes) + "] " + ("close" if self.close else "keep")
        # Framings a client may refuse (RFC 9112 6.3 and RFC 9110 8.6) and ours does: a repeated
        # Content-Length, equal or not, and a Content-Length beside Transfer-Encoding.
        self.conflict = framing in ("conflicting-lengths", "same-lengths", "length-and-chunked")


case = case_table(Case)


class Handler(ForgivingHandler):

    def serve(self):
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
                body = (c.method + "\n" + c.description + "\n" + ("conflict" if c.conflict else "") + "\n").encode()
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                continue
            m = re.fullmatch(r"/frame/(\d+)/\w+", path)
            if not m:
                self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            c = case(int(m.group(1)))
            self.request.sendall(c.bytes)
            if c.close:
                self.request.shutdown(socket.SHUT_WR)
                return


if __name__ == "__main__":
    serve(RawServer, Handler)
