#!/usr/bin/env python3
"""Derive which library needs which from their symbols, and fail on a cycle.

Library A needs library B when A leaves a symbol undefined that B defines (as `nm` reports
them). Weak and common definitions count as definitions; inline functions and template
instances that several libraries define themselves are not a need of any of them.

    library_needs.py [--nm NM] [--order a,b,c] [--show-symbols] lib1.a lib2.a ...

Prints one line per needed pair. Exits 1 when the needs form a cycle, or, given the layer
order (lowest first), when a library needs one that is not below it; it names the fault and a
symbol behind each need of it.
"""
import argparse
import os
import subprocess
import sys

# nm letters of symbols a library defines and that another object file can bind to.
DEFINED = set("TDBRVWCGSIuiv")


def symbols(nm, path):
    out = subprocess.run([nm, "-P", "--no-sort", path], check=True, capture_output=True,
                         text=True).stdout
    defined, undefined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or line.endswith(":"):
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind in DEFINED or kind.lower() in "wv":
            defined.add(name)
    # A symbol defined in one object of the archive and used by another is no outward need.
    return defined, undefined - defined


def library_name(path):
    base = os.path.basename(path)
    if base.startswith("lib"):
        base = base[3:]
    return base.rsplit(".", 1)[0]


def find_cycle(graph):
    """Returns one cycle as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(n):
        state[n] = 1
        stack.append(n)
        for m in sorted(graph.get(n, ())):
            if state.get(m) == 1:
                return stack[stack.index(m):] + [m]
            if m not in state:
                found = visit(m)
                if found:
                    return found
        stack.pop()
        state[n] = 2
        return None

    for n in sorted(graph):
        if n not in state:
            found = visit(n)
            if found:
                return found
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--order", default="", help="the layer order, lowest first, comma-separated")
    ap.add_argument("--show-symbols", action="store_true",
                    help="print a few symbols behind each need")
    ap.add_argument("libraries", nargs="+")
    args = ap.parse_args()

    tables = {}
    for path in args.libraries:
        tables[library_name(path)] = symbols(args.nm, path)

    definers = {}
    for name, (defined, _) in tables.items():
        for s in defined:
            definers.setdefault(s, set()).add(name)

    graph = {name: set() for name in tables}
    why = {}
    for name, (_, undefined) in tables.items():
        for s in undefined:
            owners = definers.get(s, set())
            if len(owners) != 1:
                continue  # defined nowhere here (system) or by several (inline, templates)
            (owner,) = owners
            if owner != name:
                graph[name].add(owner)
                why.setdefault((name, owner), []).append(s)

    for name in sorted(graph):
        for dep in sorted(graph[name]):
            print(f"{name} -> {dep}")
            if args.show_symbols:
                for s in sorted(why[(name, dep)])[:5]:
                    print(f"    {s}")

    failed = 0
    order = [n for n in args.order.split(",") if n]
    if order:
        for name in sorted(graph):
            for dep in sorted(graph[name]):
                if name not in order or dep not in order or order.index(dep) >= order.index(name):
                    print(f"upward need: {name} needs {dep} for {sorted(why[(name, dep)])[0]}",
                          file=sys.stderr)
                    failed = 1

    cycle = find_cycle(graph)
    if cycle:
        print("library cycle: " + " -> ".join(cycle), file=sys.stderr)
        for a, b in zip(cycle, cycle[1:]):
            print(f"  {a} needs {b} for {sorted(why[(a, b)])[0]}", file=sys.stderr)
        failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
