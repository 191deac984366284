#!/usr/bin/env python3
"""Fails when a method whose name ends in `_sync` does not start by asserting its queue.

A `_sync` method may only run on its object's queue; its first statement says so and stops the
process when it is called anywhere else: `assertSynchronized();` (queue-owned objects) or
`<queue>->assertCurrent();` / `<queue>.assertCurrent();` (objects that hold a queue).

  check-sync-methods.py <source root>    checks the tree (tests excluded)
  check-sync-methods.py --self-test      shows which definitions the rule catches
"""
import os
import re
import sys
import tempfile

FOLDERS = ["Platform", "Source", "ZIV", "Helper", "Tools", "entitlements", "mms", "ims", "relay",
           "Vellumar", "Orbisk"]
SUFFIXES = (".cpp", ".cc", ".h", ".hpp")

# A definition: a line that starts with at least one type word, then the (qualified) name, its
# parameters (one level of nested parentheses), qualifiers and the opening brace.
DEFINITION = re.compile(
    r"^[ \t]*(?:template\s*<[^>]*>\s*)?(?:[\w:<>,*&]+[ \t]+)+[*&]*((?:\w+::)*\w+_sync)\s*"
    r"\(((?:[^;{}()]|\([^()]*\))*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:final\s*)?\{",
    re.M)
ASSERTION = re.compile(r"(assertSynchronized\(\)|[\w()]+(?:(?:->|\.)[\w()]+)*(?:->|\.)assertCurrent\(\))\s*;")
NOT_A_TYPE = {"return", "else", "if", "while", "for", "case", "new", "delete", "throw", "co_return"}


def strip_comments(text):
    """Blanks out comments (keeping line breaks), so a commented example is no definition."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def violations(root):
    found = []
    for top in FOLDERS:
        base = os.path.join(root, top)
        for folder, _, files in sorted(os.walk(base)):
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = strip_comments(f.read())
                for m in DEFINITION.finditer(text):
                    first_word = m.group(0).split()[0]
                    if first_word in NOT_A_TYPE:
                        continue
                    body = text[m.end():].lstrip()
                    if not ASSERTION.match(body):
                        line = text.count("\n", 0, m.start(1)) + 1
                        found.append(f"{os.path.relpath(path, root)}:{line}: {m.group(1)} does not start by "
                                     "asserting its queue (assertSynchronized(); or ->assertCurrent();)")
    return found


CASES = [
    # (expected to be caught, file text)
    (True, "void Foo::bar_sync() {\n  fX = 1;\n}\n"),
    (True, "std::shared_ptr<P> Foo::get_sync(const std::string& k,\n    int (*f)(int)) const {\n  return {};\n}\n"),
    (True, "class A {\n  virtual void onThing_sync() {}\n};\n"),
    (False, "void Foo::bar_sync() {\n  assertSynchronized();\n  fX = 1;\n}\n"),
    (False, "void W::checkIn_sync(const vemo::dict&) { fServerQueue->assertCurrent(); }\n"),
    (False, "class A {\n  virtual void onThing_sync() { assertSynchronized(); }\n  void x_sync();\n};\n"),
    (False, "void f() {\n  deliver_sync(a, b,\n      [&](const C& c) { return c.ok; });\n  return go_sync(x) {\n}\n"),
    (False, "// void Foo::example_sync() { fX = 1; }\n/* void Foo::other_sync() {\n  y(); } */\n"),
    (False, "virtual void pure_sync() = 0;\n"),
    (False, "void Foo::a_sync() {\n  getQueue()->assertCurrent();\n}\n"),
    (True, "void Foo::a_sync() {\n  log();\n  assertSynchronized();\n}\n"),
]


def self_test():
    failed = False
    with tempfile.TemporaryDirectory() as d:
        for i, (caught, text) in enumerate(CASES):
            tree = os.path.join(d, str(i))
            os.makedirs(os.path.join(tree, "Source"))
            with open(os.path.join(tree, "Source", "Case.cpp"), "w") as f:
                f.write(text)
            got = bool(violations(tree))
            if got != caught:
                failed = True
                print(f"self-test: case {i} should {'' if caught else 'not '}be caught:\n{text}")
    if not failed:
        print("self-test: every case is judged as expected")
    return 1 if failed else 0


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if sys.argv[1] == "--self-test":
        return self_test()
    found = violations(sys.argv[1])
    for v in found:
        print(v)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
