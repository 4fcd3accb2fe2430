"""Python's own reading of texts, for the string checks (StringReferenceTests.cpp).

Input: one case a line, tab-separated, texts as lower-case hex of their UTF-8 bytes (which may be
malformed). Output: one line per case, tab-separated, in the same order.

  T text              -> UTF-16LE hex of the text (each maximal invalid subpart one U+FFFD),
                         the character boundaries as byteOffset:utf16Index joined by ",",
                         upper and lower case (hex, "-" when the text is not UTF-8),
                         trimmed of white space, trimmed of white space and line breaks (hex)
  F text needle       -> the UTF-16 location of the needle's first occurrence and its UTF-16
                         length, "-1 0" when absent or empty (both read as UTF-16)
  S text separator    -> the components, hex, joined by ","
  R text target repl  -> the text with every target replaced
  M a b               -> 1 when a and b are the same name ignoring case and diacritics, else 0
  N flags width precision length conversion kind value
                      -> what C's printf gives (hex); kind i/u (decimal value) or d (float.hex)
"""

import sys
import unicodedata

WHITESPACE = "\t" + "".join(chr(c) for c in range(0x110000) if unicodedata.category(chr(c)) == "Zs")
NEWLINES = "\n\x0b\x0c\r\x85\u2028\u2029"


def text(h):
    return bytes.fromhex(h)


def utf16(b):
    return b.decode("utf-8", "replace").encode("utf-16-le")


def boundaries(b):
    """Where characters start, as Python's decoder splits the bytes: a cut inside a character or
    an invalid subpart decodes differently from the whole."""
    whole = b.decode("utf-8", "replace")
    out = []
    for at in range(len(b) + 1):
        head = b[:at].decode("utf-8", "replace")
        if head + b[at:].decode("utf-8", "replace") == whole:
            out.append("%d:%d" % (at, len(head.encode("utf-16-le")) // 2))
    return ",".join(out)


def valid(b):
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def trimmed(b, chars):
    s = b.decode("utf-8", "surrogateescape").strip(chars)
    return s.encode("utf-8", "surrogateescape").hex()


def find(b, needle):
    haystack, wanted = utf16(b), utf16(needle)
    if not wanted:
        return "-1\t0"
    at = haystack.find(wanted)
    while at >= 0 and at % 2:
        at = haystack.find(wanted, at + 1)
    return "%d\t%d" % (at // 2 if at >= 0 else -1, len(wanted) // 2 if at >= 0 else 0)


def bare(s):
    s = unicodedata.normalize("NFD", s)
    keep = "".join(c for c in s if unicodedata.combining(c) == 0 and unicodedata.category(c) != "Mn")
    folded = unicodedata.normalize("NFD", keep.casefold())
    return "".join(c for c in folded if unicodedata.combining(c) == 0 and unicodedata.category(c) != "Mn")


BITS = {"": 32, "hh": 8, "h": 16, "l": 64, "ll": 64, "q": 64, "z": 64}


def printf(flags, width, precision, length, conversion, kind, value):
    if kind == "d":
        v = float.fromhex(value)
    else:
        v = int(value)
        bits = BITS[length]
        v &= (1 << bits) - 1
        if conversion in "di" and v >= 1 << (bits - 1):
            v -= 1 << bits
    if conversion in "diuxXo" and v == 0 and precision in ("0", ""):
        # C writes no digits for a zero with precision 0 (Python writes "0"): only the sign, padded.
        sign = ("+" if "+" in flags else " " if " " in flags else "") if conversion in "di" else ""
        size = int(width) if width != "-" else 0
        return sign.ljust(size) if "-" in flags else sign.rjust(size)
    spec = "%" + flags
    if conversion in "diuxXo" and precision != "-":
        spec = spec.replace("0", "")  # C ignores the 0 flag when an integer has a precision
    if conversion in "uxXo":
        spec = spec.replace("+", "").replace(" ", "")  # and signs for unsigned conversions
    if kind == "d" and (v != v or v in (float("inf"), float("-inf"))):
        spec = spec.replace("0", "")  # and zeros before inf and nan
    if width != "-":
        spec += width
    if precision != "-":
        spec += "." + precision
    return (spec + conversion) % v


def main():
    out = []
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            kind = fields[0]
            if kind == "T":
                b = text(fields[1])
                ok = valid(b)
                s = b.decode("utf-8", "replace")
                out.append("\t".join([
                    utf16(b).hex(), boundaries(b),
                    s.upper().encode().hex() if ok else "-",
                    s.lower().encode().hex() if ok else "-",
                    trimmed(b, WHITESPACE), trimmed(b, WHITESPACE + NEWLINES)]))
            elif kind == "F":
                out.append(find(text(fields[1]), text(fields[2])))
            elif kind == "S":
                s, sep = text(fields[1]).decode(), text(fields[2]).decode()
                out.append(",".join(p.encode().hex() for p in s.split(sep)))
            elif kind == "R":
                s, target, repl = (text(x).decode() for x in fields[1:4])
                out.append(s.replace(target, repl).encode().hex())
            elif kind == "M":
                a, b = (text(x).decode("utf-8", "replace") for x in fields[1:3])
                out.append("1" if bare(a) == bare(b) else "0")
            elif kind == "N":
                flags, width, precision, length, conversion, vkind, value = fields[1:8]
                out.append(printf(flags, width, precision, length, conversion, vkind, value).encode().hex())
            else:
                raise SystemExit("unknown case " + kind)
    sys.stdout.write("\n".join(out) + "\n")


main()
