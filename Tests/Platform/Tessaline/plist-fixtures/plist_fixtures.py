#!/usr/bin/env python3
"""Property lists made by python's plistlib, the independent reader and writer the Tessaline
round-trip tests compare with.

  plist_fixtures.py make FOLDER
      Writes the fixture files into FOLDER: "<case>.binary.plist" for every case, and
      "<case>.xml.plist" where plistlib's XML writer takes the value (it refuses NUL characters
      and UIDs, and writes dates in whole seconds).
  plist_fixtures.py same EXPECTED ACTUAL [--drop KEY]...
      Exit 0 when both files load to equal values; KEY is left out of EXPECTED's root first (a
      value the reader leaves out).
  plist_fixtures.py rewrite IN OUT
      Loads IN (either form) and writes what plistlib read as a binary list OUT, which keeps every
      string and number exactly, for the caller to compare with its own reading of IN.
"""

import datetime
import math
import os
import plistlib
import sys

CASES = {
    "nul-in-strings": {"s": "a\0b", "only": "\0", "end": "x\0"},
    "nul-in-keys": {"k\0x": 1, "k\0y": 2, "k": 3},
    "date-fractions": {"quarter": datetime.datetime(2023, 11, 14, 22, 13, 20, 250000),
                       "before 2001": datetime.datetime(1990, 6, 1, 12, 0, 0, 500000),
                       "whole": datetime.datetime(2100, 1, 1)},
    "uid": {"u": plistlib.UID(5), "kept": 1},
    "big-integers": {"max": 2**64 - 1, "top": 2**63, "below top": 2**63 - 1, "min": -2**63, "minus one": -1},
    "non-bmp": {"\U0001F600 key": "\U0001D11E clef", "\u00e9": "\u65e5\u672c", "\U00010348": ["\U0001F4A9"]},
    "empty": {"array": [], "dict": {}, "string": "", "data": b"", "nested": [[], {}]},
}


def make(folder):
    os.makedirs(folder, exist_ok=True)
    for name, value in CASES.items():
        with open(os.path.join(folder, name + ".binary.plist"), "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_BINARY)
        try:
            xml = plistlib.dumps(value, fmt=plistlib.FMT_XML)
        except (TypeError, ValueError):
            continue
        with open(os.path.join(folder, name + ".xml.plist"), "wb") as f:
            f.write(xml)


def same(expected, actual, drop):
    with open(expected, "rb") as f:
        want = plistlib.load(f)
    with open(actual, "rb") as f:
        got = plistlib.load(f)
    for key in drop:
        want.pop(key, None)
    if want != got:
        sys.stderr.write("expected %r\n     got %r\n" % (want, got))
        return 1
    return 0


class _NegativeZero(float):
    """-0.0 as a type of its own: plistlib's binary writer shares one object among equal numbers,
    and 0.0 == -0.0."""


def _keep_signs(value):
    if isinstance(value, float) and value == 0 and math.copysign(1, value) < 0:
        return _NegativeZero(value)
    if isinstance(value, list):
        return [_keep_signs(v) for v in value]
    if isinstance(value, dict):
        return {k: _keep_signs(v) for k, v in value.items()}
    return value


def rewrite(source, target):
    with open(source, "rb") as f:
        value = plistlib.load(f)
    with open(target, "wb") as f:
        plistlib.dump(_keep_signs(value), f, fmt=plistlib.FMT_BINARY)
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "make":
        make(argv[2])
        return 0
    if len(argv) == 4 and argv[1] == "rewrite":
        return rewrite(argv[2], argv[3])
    if len(argv) >= 4 and argv[1] == "same":
        drop = [argv[i + 1] for i in range(4, len(argv) - 1) if argv[i] == "--drop"]
        return same(argv[2], argv[3], drop)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
