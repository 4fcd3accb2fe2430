"""A loopback server that challenges every request under /case/<n>/<client> with seeded
authentication challenges and checks the answer itself (Basic, Digest of RFC 7616 with its
algorithms, qop and -sess forms, NTLMv2), so that two clients can be compared on the same cases:
200 "ok" when an answer proves the case's credentials, 401 with the case's challenges otherwise.

GET /params/<n> tells a client the case's user name, password and domain (hex of UTF-8, one a
line) and a description of the challenges. Usage: AuthenticationReferenceServer.py SEED
"""

import base64
import hashlib
import hmac
import http.server
import random
import re
import struct
import sys
import threading

from ReferenceServing import case_table, serve

SEED = int(sys.argv[1]) if len(sys.argv) > 1 else 1


def md4(data):
    """MD4 (RFC 1320): OpenSSL keeps it out of its default provider, so hashlib may lack it."""
    def f(x, y, z):
        return (x & y) | (~x & z)

    def g(x, y, z):
        return (x & y) | (x & z) | (y & z)

    def h(x, y, z):
        return x ^ y ^ z

    def rotl(v, s):
        v &= 0xFFFFFFFF
        return ((v << s) | (v >> (32 - s))) & 0xFFFFFFFF

    message = bytearray(data)
    length = (8 * len(data)) & 0xFFFFFFFFFFFFFFFF
    message.append(0x80)
    while len(message) % 64 != 56:
        message.append(0)
    message += struct.pack("<Q", length)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for chunk in range(0, len(message), 64):
        x = struct.unpack("<16I", message[chunk:chunk + 64])
        aa, bb, cc, dd = a, b, c, d
        for i in range(16):
            k = i
            s = (3, 7, 11, 19)[i % 4]
            if i % 4 == 0:
                a = rotl(a + f(b, c, d) + x[k], s)
            elif i % 4 == 1:
                d = rotl(d + f(a, b, c) + x[k], s)
            elif i % 4 == 2:
                c = rotl(c + f(d, a, b) + x[k], s)
            else:
                b = rotl(b + f(c, d, a) + x[k], s)
        for i in range(16):
            k = (i % 4) * 4 + i // 4
            s = (3, 5, 9, 13)[i % 4]
            t = 0x5A827999
            if i % 4 == 0:
                a = rotl(a + g(b, c, d) + x[k] + t, s)
            elif i % 4 == 1:
                d = rotl(d + g(a, b, c) + x[k] + t, s)
            elif i % 4 == 2:
                c = rotl(c + g(d, a, b) + x[k] + t, s)
            else:
                b = rotl(b + g(c, d, a) + x[k] + t, s)
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for i in range(16):
            k = order[i]
            s = (3, 9, 11, 15)[i % 4]
            t = 0x6ED9EBA1
            if i % 4 == 0:
                a = rotl(a + h(b, c, d) + x[k] + t, s)
            elif i % 4 == 1:
                d = rotl(d + h(a, b, c) + x[k] + t, s)
            elif i % 4 == 2:
                c = rotl(c + h(d, a, b) + x[k] + t, s)
            else:
                b = rotl(b + h(c, d, a) + x[k] + t, s)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in zip((a, b, c, d), (aa, bb, cc, dd))]
    return struct.pack("<4I", a, b, c, d)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# Characters of names and secrets: letters, digits, spaces, the separators of the headers, quotes
# and backslashes, and non-ASCII (two, three and four UTF-8 bytes).
SAFE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
ODD = " ,;=:@/\\\"'-_.~!#$%&*+?"
WIDE = "éßøЖ中文한𝄞"


def text(rng, low, high, odd=True, wide=True):
    pool = SAFE * 3 + (ODD if odd else "-_.") + (WIDE if wide else "")
    return "".join(rng.choice(pool) for _ in range(rng.randint(low, high)))


DIGEST_ALGORITHMS = [None, "MD5", "MD5-sess", "SHA-256", "SHA-256-sess", "md5", "sha-256", "SHA-512-256", "UNKNOWN"]
QOPS = [None, "auth", "auth,auth-int", "auth-int", "auth-int,auth", "auth, auth-int", "auth-int, auth", "token"]


class Case:
    def __init__(self, number):
        rng = random.Random(SEED * 1000003 + number)
        self.number = number
        kinds = rng.choice([["Basic"], ["Digest"], ["Digest"], ["NTLM"], None])
        if kinds is None:
            kinds = [rng.choice(["Basic", "Digest", "NTLM", "Bearer", "Newauth"]) for _ in range(rng.randint(2, 3))]
        ntlm = "NTLM" in kinds
        # NTLM hashes the UTF-16 of its names: the reference client widens bytes, not characters,
        # so those cases keep to ASCII (and to no separator of domain and user).
        self.user = text(rng, 1, 12, odd=not ntlm, wide=not ntlm) if rng.random() < 0.8 else rng.choice(["user", "a"])
        if ntlm:
            self.user = self.user.replace("\\", "").replace("/", "") or "u"
        self.password = text(rng, 0, 16, wide=not ntlm) if rng.random() < 0.9 else ""
        self.domain = (rng.choice(["", "CORP", "example", text(rng, 1, 8, odd=False, wide=False)]) if ntlm else "")
        self.challenges = []  # (scheme, parameters, text)
        for kind in kinds:
            self.challenges.append(self.challenge(rng, kind))
        # Spread over one or several header fields.
        texts = [c[2] for c in self.challenges]
        self.headers = []
        if len(texts) > 1 and rng.random() < 0.5:
            self.headers.append(rng.choice([", ", ",", " , "]).join(texts))
        else:
            self.headers = texts
        # The server takes answers in the strongest scheme it offers that clients know.
        self.preferred = next((k for k in ("NTLM", "Digest", "Basic") if k in kinds), None)
        self.stale = "Digest" in kinds and rng.random() < 0.15
        self.serverChallenge = bytes(rng.randrange(256) for _ in range(8))
        self.ntlmDomain = rng.choice(["DOMAIN", "Corp", "W"])

    def challenge(self, rng, kind):
        if kind == "Basic":
            realm = text(rng, 0, 10)
            scheme = rng.choice(["Basic", "basic", "BASIC"])
            extra = rng.choice(["", ", charset=\"UTF-8\""])
            return ("Basic", {"realm": realm}, scheme + " realm=" + quoted(realm) + extra)
        if kind == "NTLM":
            return ("NTLM", {}, rng.choice(["NTLM", "ntlm"]))
        if kind == "Bearer":
            return ("Bearer", {}, "Bearer realm=" + quoted(text(rng, 0, 6)) + ", error=\"invalid_token\"")
        if kind == "Newauth":
            return ("Newauth", {}, 'Newauth realm="apps", type=1, title="Login to \\"apps\\""')
        parameters = {
            "realm": text(rng, 0, 14),
            "nonce": rng.choice([
                "".join(rng.choice("0123456789abcdef") for _ in range(rng.randint(8, 32))),
                base64.b64encode(bytes(rng.randrange(256) for _ in range(rng.randint(6, 24)))).decode(),
                text(rng, 1, 12, odd=False, wide=False)]),
        }
        algorithm = rng.choice(DIGEST_ALGORITHMS)
        qop = rng.choice(QOPS)
        if algorithm is not None:
            parameters["algorithm"] = algorithm
        if qop is not None:
            parameters["qop"] = qop
        if rng.random() < 0.4:
            parameters["opaque"] = text(rng, 1, 12, wide=False)
        if rng.random() < 0.2:
            parameters["domain"] = "/ /case"
        if rng.random() < 0.1:
            parameters["stale"] = "false"
        if rng.random() < 0.1:
            parameters["charset"] = "UTF-8"
        names = list(parameters)
        rng.shuffle(names)
        parts = []
        for name in names:
            value = parameters[name]
            # The algorithm and stale are tokens, sent bare or quoted as servers do both.
            if name in ("algorithm", "stale") and rng.random() < 0.6:
                parts.append(name + "=" + value)
            else:
                parts.append(name + "=" + quoted(value))
        scheme = rng.choice(["Digest", "Digest", "digest"])
        return ("Digest", parameters, scheme + " " + rng.choice([", ", ","]).join(parts))

    def describe(self):
        return " | ".join(self.headers) + (" [stale round]" if self.stale else "")


case = case_table(Case)


def parse_fields(text):
    """name=value pairs of an Authorization header after its scheme (quoted strings unescaped)."""
    fields = {}
    at = 0
    while at < len(text):
        m = re.compile(r'[\s,]*([!#$%&\'*+.^_`|~0-9A-Za-z-]+)\s*=\s*').match(text, at)
        if not m:
            return None
        name = m.group(1).lower()
        at = m.end()
        if at < len(text) and text[at] == '"':
            value = ""
            at += 1
            while at < len(text) and text[at] != '"':
                if text[at] == "\\" and at + 1 < len(text):
                    at += 1
                value += text[at]
                at += 1
            if at >= len(text):
                return None
            at += 1
        else:
            m = re.compile(r'[^\s,]*').match(text, at)
            value = m.group(0)
            at = m.end()
        if name in fields:
            return None
        fields[name] = value
        m = re.compile(r'\s*(,|$)').match(text, at)
        if not m:
            return None
        at = m.end()
    return fields


def digest_hash(algorithm):
    base = (algorithm or "MD5").upper()
    if base.endswith("-SESS"):
        base = base[:-5]
    return {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}.get(base)


def digest_proves(c, method, path, answer, nonces):
    fields = parse_fields(answer)
    if fields is None:
        return False
    for scheme, p, _ in c.challenges:
        if scheme != "Digest" or fields.get("nonce") not in nonces(p["nonce"]):
            continue
        algorithm = p.get("algorithm")
        H = digest_hash(algorithm)
        if H is None:
            continue
        if (fields.get("algorithm") or "MD5").lower() != (algorithm or "MD5").lower():
            continue
        if fields.get("realm") != p["realm"] or fields.get("uri") != path:
            continue
        if "opaque" in p and fields.get("opaque") != p["opaque"]:
            continue

        def h(s):
            return H(s.encode("utf-8")).hexdigest()

        if fields.get("userhash", "false").lower() == "true":
            if fields.get("username") != h(c.user + ":" + p["realm"]):
                continue
        elif fields.get("username") != c.user:
            continue
        nonce = fields["nonce"]
        offered = [q.strip().lower() for q in p["qop"].split(",")] if "qop" in p else None
        cnonce = fields.get("cnonce", "")
        ha1 = h(c.user + ":" + p["realm"] + ":" + c.password)
        if (algorithm or "").lower().endswith("-sess"):
            if not cnonce:
                continue
            ha1 = h(ha1 + ":" + nonce + ":" + cnonce)
        qop = fields.get("qop")
        if offered is None:
            if qop is not None:
                continue
            expected = h(ha1 + ":" + nonce + ":" + h(method + ":" + path))
        else:
            if qop is None or qop.lower() not in offered or qop.lower() not in ("auth", "auth-int"):
                continue
            if not re.fullmatch(r"[0-9a-fA-F]{8}", fields.get("nc", "")) or not cnonce:
                continue
            ha2 = h(method + ":" + path) if qop.lower() == "auth" else h(method + ":" + path + ":" + h(""))
            expected = h(ha1 + ":" + nonce + ":" + fields["nc"] + ":" + cnonce + ":" + qop + ":" + ha2)
        if fields.get("response", "").lower() == expected:
            return True
    return False


def ntlm_type2(c):
    name = c.ntlmDomain.encode("utf-16-le")
    info = struct.pack("<HH", 2, len(name)) + name
    computer = b"S\x00R\x00V\x00"
    info += struct.pack("<HH", 1, len(computer)) + computer
    info += struct.pack("<HH", 0, 0)
    flags = 0x00000001 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000 | 0x02000000 | 0x20000000 | 0x80000000
    offset = 48
    message = b"NTLMSSP\x00" + struct.pack("<I", 2)
    message += struct.pack("<HHI", len(name), len(name), offset)
    message += struct.pack("<I", flags) + c.serverChallenge + b"\x00" * 8
    message += struct.pack("<HHI", len(info), len(info), offset + len(name))
    return message + name + info


def ntlm_proves(c, message):
    if len(message) < 52 or message[:8] != b"NTLMSSP\x00" or struct.unpack("<I", message[8:12])[0] != 3:
        return False

    def field(at):
        length, _, offset = struct.unpack("<HHI", message[at:at + 8])
        return message[offset:offset + length] if offset + length <= len(message) else None

    nt, domain, user = field(20), field(28), field(36)
    flags = struct.unpack("<I", message[60:64])[0] if len(message) >= 64 else 0
    if nt is None or domain is None or user is None or len(nt) <= 24:
        return False  # NTLMv2 only
    codec = "utf-16-le" if flags & 1 else "latin-1"
    try:
        user, domain = user.decode(codec), domain.decode(codec)
    except UnicodeDecodeError:
        return False
    if user.upper() != c.user.upper() or domain.upper() != c.domain.upper():
        return False
    key = hmac.new(md4(c.password.encode("utf-16-le")), (user.upper() + domain).encode("utf-16-le"), "md5").digest()
    proof = hmac.new(key, c.serverChallenge + nt[16:], "md5").digest()
    return proof == nt[:16]


STALE_DONE = set()
STALE_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def send(self, status, body, headers=()):
        # Header values go out as UTF-8 (realms with non-ASCII characters), which the standard
        # library's send_header would refuse.
        head = "HTTP/1.1 %d %s\r\n" % (status, "OK" if status == 200 else "Unauthorized")
        for name, value in list(headers) + [("Content-Length", str(len(body)))]:
            head += name + ": " + value + "\r\n"
        self.wfile.write(head.encode("utf-8") + b"\r\n" + (body if self.command != "HEAD" else b""))
        self.wfile.flush()

    def do_GET(self):
        m = re.fullmatch(r"/params/(\d+)", self.path)
        if m:
            c = case(int(m.group(1)))
            body = "\n".join([c.user.encode().hex(), c.password.encode().hex(), c.domain.encode().hex(), c.describe()]) + "\n"
            return self.send(200, body.encode())
        m = re.fullmatch(r"/case/(\d+)/(\w+)", self.path)
        if not m:
            return self.send(404, b"")
        c = case(int(m.group(1)))
        key = (c.number, m.group(2))
        answer = self.headers.get("Authorization")
        if answer is not None:
            answer = answer.encode("latin-1").decode("utf-8", "replace")
        challenges = [("WWW-Authenticate", h) for h in c.headers]
        if m.group(2) == "curl" and c.preferred:
            # The reference client reads several challenges in one field as one (its parser
            # takes the rest of the field as the first one's parameters) and gives up on every
            # scheme when one challenge is beyond it: it gets the preferred scheme's challenges
            # alone, each in a field of its own, which means the same to a client choosing it.
            challenges = [("WWW-Authenticate", t) for s, _, t in c.challenges if s == c.preferred]
        refuse = (401, b"refused", challenges)
        if answer is None:
            return self.send(*refuse)
        scheme, _, rest = answer.partition(" ")
        schemes = [c.preferred]
        if scheme == "Basic" and "Basic" in schemes:
            try:
                ok = base64.b64decode(rest.strip(), validate=True) == (c.user + ":" + c.password).encode()
            except ValueError:
                ok = False
            return self.send(*((200, b"ok", ()) if ok else refuse))
        if scheme == "Digest" and "Digest" in schemes:
            with STALE_LOCK:
                staled = key in STALE_DONE
            nonces = (lambda n: [n + "-2"]) if staled else (lambda n: [n])
            if not digest_proves(c, self.command, self.path, rest, nonces):
                return self.send(*refuse)
            if c.stale and not staled:
                with STALE_LOCK:
                    STALE_DONE.add(key)
                renewed = []
                for s, p, _ in c.challenges:
                    if s == "Digest":
                        q = dict(p, nonce=p["nonce"] + "-2", stale="true")
                        renewed.append(("WWW-Authenticate", "Digest " + ", ".join(
                            k + "=" + (v if k in ("algorithm", "stale") else quoted(v)) for k, v in q.items())))
                return self.send(401, b"stale", renewed)
            return self.send(200, b"ok")
        if scheme == "NTLM" and "NTLM" in schemes:
            try:
                message = base64.b64decode(rest.strip(), validate=True)
            except ValueError:
                return self.send(*refuse)
            if len(message) >= 12 and message[:8] == b"NTLMSSP\x00" and message[8] == 1:
                token = base64.b64encode(ntlm_type2(c)).decode()
                return self.send(401, b"type 2", [("WWW-Authenticate", "NTLM " + token)])
            return self.send(*((200, b"ok", ()) if ntlm_proves(c, message) else refuse))
        return self.send(*refuse)

    do_HEAD = do_GET


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


if __name__ == "__main__":
    serve(Server, Handler)
