#!/usr/bin/env python3
"""The symbol check (cmake/library_needs.py) on small archives built here: downward needs pass,
an upward need fails against the layer order, a cycle fails without it, and inline functions
that several archives define are no need of any of them."""
import argparse
import os
import subprocess
import sys
import tempfile

SOURCES = {
    "a": "int a_value() { return 1; }\n",
    "b": "int a_value();\nint b_value() { return a_value() + 1; }\n",
    "c": "int b_value();\nint c_value() { return b_value() + 1; }\n",
    # a calls up into c: the fault the check exists for.
    "a_up": "int c_value();\nint a_value() { return 1; }\nint a_up() { return c_value(); }\n",
    # Both define the same inline function (a weak definition in each).
    "x": "inline int twice(int v) { return 2 * v; }\nint x_value() { return twice(1); }\n"
         "int (*x_keep)(int) = &twice;\n",
    "y": "inline int twice(int v) { return 2 * v; }\nint y_value() { return twice(2); }\n"
         "int (*y_keep)(int) = &twice;\n",
}

CASES = [
    # name, archives (library name: source), order, expect failure, texts in output
    ("downward", {"a": "a", "b": "b", "c": "c"}, "a,b,c", False, ["b -> a", "c -> b"]),
    ("upward against the order", {"a": "a_up", "b": "b", "c": "c"}, "a,b,c", True,
     ["upward need: a needs c for _Z7c_valuev"]),
    ("cycle", {"a": "a_up", "b": "b", "c": "c"}, "", True, ["library cycle: a -> c -> b -> a"]),
    ("inline defined twice", {"x": "x", "y": "y"}, "x,y", False, []),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--cxx", required=True)
    ap.add_argument("--ar", required=True)
    ap.add_argument("--nm", required=True)
    args = ap.parse_args()

    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, archives, order, expect_fail, texts in CASES:
            folder = os.path.join(tmp, name.replace(" ", "_"))
            os.makedirs(folder)
            paths = []
            for lib, source in archives.items():
                cpp = os.path.join(folder, lib + ".cpp")
                obj = os.path.join(folder, lib + ".o")
                with open(cpp, "w") as f:
                    f.write(SOURCES[source])
                subprocess.run([args.cxx, "-c", "-O0", cpp, "-o", obj], check=True)
                archive = os.path.join(folder, "lib" + lib + ".a")
                subprocess.run([args.ar, "rcs", archive, obj], check=True)
                paths.append(archive)
            cmd = [sys.executable, args.script, "--nm", args.nm]
            if order:
                cmd += ["--order", order]
            run = subprocess.run(cmd + paths, capture_output=True, text=True)
            out = run.stdout + run.stderr
            if (run.returncode != 0) != expect_fail:
                failures.append(f"{name}: exit {run.returncode}\n{out}")
            for t in texts:
                if t not in out:
                    failures.append(f"{name}: no '{t}' in\n{out}")
            if name == "inline defined twice" and "->" in out:
                failures.append(f"{name}: counted a need\n{out}")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
