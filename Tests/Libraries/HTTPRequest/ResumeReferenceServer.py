"""A loopback server for resumed downloads: GET /file/<n>/<step>/<client> answers step <step> of
case n, a seeded file, with the step's kind of reply to the Range asked for ("bytes=P-", or none
for P = 0): the whole file (200), the rest (206 from P, or a 416 "bytes */L" when P is at its
end), a 206 starting elsewhere, a 416 naming another size, a 404 page, or one of these cut short
(the connection closes before the announced length). GET /params/<n> gives the file (hex) on its
first line, the partial file the case starts with (hex) on the second, the kinds of its steps on
the third and where each cut falls (a fraction of what was to come) on the fourth. Usage: ResumeReferenceServer.py SEED
"""

import random
import re
import socket
import sys

from ReferenceServing import ForgivingHandler, RawServer, case_table, serve

SEED = int(sys.argv[1]) if len(sys.argv) > 1 else 1
KINDS = ["full", "full-cut", "part", "part", "part", "part-cut", "part-cut", "part-wrong", "416-other", "404"]
PAGE = b"<html>not here</html>"


class Case:
    def __init__(self, number):
        rng = random.Random(SEED * 1000003 + number)
        size = rng.choice([0, 1, 2, 10, rng.randint(0, 200), rng.randint(0, 70000)])
        self.file = bytes(rng.randrange(256) for _ in range(size))
        start = rng.choice([0, 0, rng.randint(0, size), size, rng.randint(0, size)])
        self.partial = self.file[:start]
        self.steps = [rng.choice(KINDS) for _ in range(rng.randint(1, 4))]
        self.cuts = [rng.random() for _ in self.steps]


case = case_table(Case)


def reply(c, kind, at, cut):
    """The bytes of the reply and whether the connection closes after them."""
    f, size = c.file, len(c.file)

    def whole(status=b"200 OK", body=f, announced=None, extra=b""):
        announced = len(body) if announced is None else announced
        return (b"HTTP/1.1 " + status + b"\r\nContent-Length: " + str(announced).encode() + b"\r\n" + extra
                + b"\r\n" + body)

    if kind == "404":
        return whole(b"404 Not Found", PAGE), False
    if at == 0:
        if kind in ("full-cut", "part-cut") and size > 0:
            return whole(body=f[:int(cut * size)], announced=size), True
        return whole(), False
    if kind == "full":
        return whole(), False
    if kind == "full-cut":
        if size == 0:
            return whole(), False
        return whole(body=f[:int(cut * size)], announced=size), True
    if kind == "416-other":
        return whole(b"416 Range Not Satisfiable", PAGE, extra=b"Content-Range: bytes */" + str(size + 7).encode() + b"\r\n"), False
    if at >= size:
        return whole(b"416 Range Not Satisfiable", PAGE, extra=b"Content-Range: bytes */" + str(size).encode() + b"\r\n"), False
    if kind == "part-wrong":
        start = at - 1 if at > 0 else at + 1
        return whole(b"206 Partial Content", f[start:],
                     extra=b"Content-Range: bytes %d-%d/%d\r\n" % (start, size - 1, size)), False
    rest = f[at:]
    extra = b"Content-Range: bytes %d-%d/%d\r\n" % (at, size - 1, size)
    if kind == "part-cut":
        return whole(b"206 Partial Content", rest[:int(cut * len(rest))], announced=len(rest), extra=extra), True
    return whole(b"206 Partial Content", rest, extra=extra), False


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
            lines = head.decode("latin-1").split("\r\n")
            path = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else ""
            m = re.fullmatch(r"/params/(\d+)", path)
            if m:
                c = case(int(m.group(1)))
                body = (c.file.hex() + "\n" + c.partial.hex() + "\n" + " ".join(c.steps) + "\n"
                        + " ".join(repr(cut) for cut in c.cuts) + "\n").encode()
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                continue
            m = re.fullmatch(r"/file/(\d+)/(\d+)/\w+", path)
            if not m:
                self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            c = case(int(m.group(1)))
            step = int(m.group(2))
            at = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "range":
                    r = re.fullmatch(r"\s*bytes=(\d+)-\s*", value)
                    if not r:
                        self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                        return
                    at = int(r.group(1))
            out, close = reply(c, c.steps[step], at, c.cuts[step])
            self.request.sendall(out)
            if close:
                self.request.shutdown(socket.SHUT_WR)
                return


if __name__ == "__main__":
    serve(RawServer, Handler)
