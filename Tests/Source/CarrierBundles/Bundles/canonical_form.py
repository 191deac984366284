#!/usr/bin/env python3
"""A second, independent encoder of the canonical property-list form: prints the hex bytes of
the dictionary in the property-list file given (exit 1 when the walk fails)."""
import plistlib
import struct
import sys


class WalkFailed(Exception):
    pass


def u32(n):
    return struct.pack(">I", n)


def text(s):
    b = s.encode("utf-8")
    return u32(len(b)) + b


def integer(v):
    if v > 2**63 - 1:
        raise WalkFailed("wider than 8 bytes")
    if v < 0:
        return u32(8) + struct.pack(">q", v)
    for width, fmt in ((1, ">B"), (2, ">H"), (4, ">I"), (8, ">Q")):
        if v < 256**width:
            return u32(width) + struct.pack(fmt, v)


def kind(v):
    if isinstance(v, bool):
        return "bool"
    for name, t in (("dict", dict), ("array", list), ("string", str), ("int", int), ("data", bytes)):
        if isinstance(v, t):
            return name
    if isinstance(v, float):
        return "float"
    return "other"


def form(v):
    k = kind(v)
    if k == "dict":
        out = b""
        for key in sorted(v, key=lambda s: s.encode("utf-8")):
            if key == "signature":
                continue
            out += text(key) + form(v[key])
        return out
    if k == "array":
        if not v:
            return b""
        first = kind(v[0])
        if any(kind(x) != first for x in v):
            raise WalkFailed("mixed types")
        items = v
        if first == "string":
            items = sorted(v, key=lambda s: s.encode("utf-8"))
        elif first == "int":
            items = sorted(v)
        return b"".join(form(x) for x in items)
    if k == "string":
        return text(v)
    if k == "int":
        return integer(v)
    if k == "bool":
        return b"\x01" if v else b"\x00"
    if k == "data":
        return u32(len(v)) + v
    raise WalkFailed(k)


def main():
    with open(sys.argv[1], "rb") as f:
        value = plistlib.load(f)
    try:
        sys.stdout.write(form(value).hex() + "\n")
    except WalkFailed as e:
        sys.stderr.write("walk failed: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
