#!/usr/bin/env python3
"""The base library's include check (cmake/base_includes.py) on a small tree: includes of the
base library's own headers and of platform layers pass; a subsystem header fails, also when a
base header reaches it through another base header."""
import argparse
import os
import subprocess
import sys
import tempfile

FILES = {
    "Platform/Dispatch/Dispatch.h": "#pragma once\n",
    "Source/Base/Value.h": '#pragma once\n#include "Platform/Dispatch/Dispatch.h"\n',
    "Source/Base/Value.cpp": '#include "Source/Base/Value.h"\n#include <vector>\n',
    "Source/Base/Chain.h": '#pragma once\n#include "Source/Base/Value.h"\n',
    "Source/Base/Leaky.h": '#pragma once\n#include "Source/Core/Service.h"\n',
    "Source/Base/Reaches.cpp": '#include "Source/Base/Chain.h"\n#include "Source/Base/Leaky.h"\n',
    "Source/Base/Direct.cpp": '#include "Source/Core/Service.h"\n',
    "Source/Core/Service.h": "#pragma once\n",
}

CASES = [
    # name, base files given, expect failure, texts
    ("own headers and platform", ["Source/Base/Value.cpp", "Source/Base/Chain.h"], False, []),
    ("subsystem header included", ["Source/Base/Value.cpp", "Source/Base/Direct.cpp"], True,
     ["Source/Base/Direct.cpp includes Source/Core/Service.h"]),
    ("reached through a base header",
     ["Source/Base/Value.cpp", "Source/Base/Chain.h", "Source/Base/Leaky.h", "Source/Base/Reaches.cpp"],
     True, ["Source/Base/Leaky.h includes Source/Core/Service.h"]),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    args = ap.parse_args()
    failures = []
    with tempfile.TemporaryDirectory() as root:
        for rel, text in FILES.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        for name, files, expect_fail, texts in CASES:
            run = subprocess.run([sys.executable, args.script, "--root", root]
                                 + [os.path.join(root, f) for f in files],
                                 capture_output=True, text=True)
            out = run.stdout + run.stderr
            if (run.returncode != 0) != expect_fail:
                failures.append(f"{name}: exit {run.returncode}\n{out}")
            for t in texts:
                if t not in out:
                    failures.append(f"{name}: no '{t}' in\n{out}")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
