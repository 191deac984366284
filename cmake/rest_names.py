#!/usr/bin/env python3
"""The names the daemon's code gives under "/wd/props/" and "/wd/events/", as a C++ table.

    rest_names.py SOURCE-ROOT OUTPUT

Reads every .cpp and .h of the daemon's folders (not Tests/) for string literals
"/wd/props/<name>" and "/wd/events/<name>" outside comment lines, and writes OUTPUT only when it
changes, so a build that adds no name rebuilds nothing.
"""

import os
import re
import sys

FOLDERS = ["Source", "ZIV", "Platform", "Helper", "ims", "relay", "entitlements", "mms", "Vellumar", "Orbisk"]
LITERAL = re.compile(r'"(/wd/(?:props|events)/[A-Za-z0-9_.-]+)"')


def names(root):
    found = set()
    for folder in FOLDERS:
        top = os.path.join(root, folder)
        for here, _, files in os.walk(top):
            for f in files:
                if not f.endswith((".cpp", ".h")):
                    continue
                with open(os.path.join(here, f), encoding="utf-8", errors="replace") as text:
                    for line in text:
                        if line.lstrip().startswith("//"):
                            continue
                        found.update(LITERAL.findall(line))
    return sorted(found)


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    rows = "".join(f'    "{n}",\n' for n in names(argv[1]))
    text = ("// Made by cmake/rest_names.py from the daemon's sources; do not edit.\n"
            "inline constexpr const char* kDaemonRestNames[] = {\n" + rows + "};\n")
    old = None
    if os.path.exists(argv[2]):
        with open(argv[2], encoding="utf-8") as f:
            old = f.read()
    if old != text:
        os.makedirs(os.path.dirname(argv[2]), exist_ok=True)
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
