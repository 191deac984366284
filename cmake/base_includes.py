#!/usr/bin/env python3
"""The base library includes no header of a subsystem.

    base_includes.py --root SRC file1.cpp file1.h ...

The files are the base library's sources and header-only files. A header belongs to the base
library when it is one of them or has a source of the same name among them; platform layers
(Platform/...) are below the base library. Every quoted include of a base file, and of every
base header it reaches, must be one of those. Exits 1 naming each include that is not.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    root = os.path.abspath(args.root)

    base = set()
    for f in args.files:
        rel = os.path.relpath(os.path.abspath(f), root)
        base.add(rel)
        stem, ext = os.path.splitext(rel)
        if ext in (".cpp", ".cc"):
            base.add(stem + ".h")

    bad = []
    seen = set()
    todo = [f for f in sorted(base) if os.path.exists(os.path.join(root, f))]
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for inc in INCLUDE.findall(text):
            if inc.startswith("Platform/") or inc.startswith("generated/"):
                continue
            if inc in base:
                todo.append(inc)
            else:
                bad.append(f"{f} includes {inc}, which is not in the base library")
    for line in bad:
        print(line, file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
