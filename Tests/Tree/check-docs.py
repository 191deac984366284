#!/usr/bin/env python3
"""Keeps the documentation true to the tree.

    check-docs.py SOURCE-ROOT LIBRARY-FOLDERS-FILE PROGRAMS-FILE
    check-docs.py --self-test

Over README.md, ARCHITECTURE.md and docs/*.md it fails on
- a relative link whose file is not in the tree, or whose #anchor is no heading of that file;
- a `build/<folder>/bin/<program>` whose folder is not the one the docs use (build/release) or
  whose program the build does not make (PROGRAMS-FILE, one name a line);
- a path of the tree named in backquotes (its first part a top folder or file of the tree) that
  does not exist;
- a README of more than 200 lines;
- a library table in ARCHITECTURE.md ("## Libraries and their folders") that differs from the
  folders the cmake fragments give each library (LIBRARY-FOLDERS-FILE, "wd_x: A B" lines).
Each fault is one line on standard output; the status is 1 when there is any.
"""

import os
import re
import sys
import tempfile

DOCS_BUILD_FOLDER = "release"
README_MAX_LINES = 200

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
BIN = re.compile(r"\bbuild/([A-Za-z0-9_.-]+)/bin/([A-Za-z0-9_.+-]+)")
CODE = re.compile(r"`([^`\n]+)`")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*```")


def doc_files(root):
    files = [f for f in ("README.md", "ARCHITECTURE.md") if os.path.isfile(os.path.join(root, f))]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        files += sorted("docs/" + f for f in os.listdir(docs) if f.endswith(".md"))
    return files


def anchor_of(heading):
    # The anchors a Markdown renderer gives headings: lower case, punctuation dropped, spaces
    # to hyphens.
    text = re.sub(r"`", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    seen = {}
    in_fence = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if FENCE.match(line):
                in_fence = not in_fence
            if in_fence:
                continue
            m = HEADING.match(line)
            if m:
                a = anchor_of(m.group(2))
                n = seen.get(a, 0)
                found.add(a if n == 0 else f"{a}-{n}")
                seen[a] = n + 1
    return found


def check_links(root, rel, text, faults):
    here = os.path.dirname(rel)
    for target in LINK.findall(text):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue  # http:, https:, mailto:
        path, _, anchor = target.partition("#")
        file_rel = os.path.normpath(os.path.join(here, path)) if path else rel
        full = os.path.join(root, file_rel)
        if file_rel.startswith("..") or not os.path.exists(full):
            faults.append(f"{rel}: link to '{target}': no such file in the tree")
            continue
        if anchor and full.endswith(".md") and anchor not in anchors(full):
            faults.append(f"{rel}: link to '{target}': no heading '#{anchor}' in {file_rel}")


def check_programs(rel, text, programs, faults):
    for folder, program in BIN.findall(text):
        if folder != DOCS_BUILD_FOLDER:
            faults.append(f"{rel}: 'build/{folder}/bin/{program}': the docs use build/{DOCS_BUILD_FOLDER}/bin/")
        if program not in programs:
            faults.append(f"{rel}: 'build/{folder}/bin/{program}': the build makes no such program")


def check_tree_paths(root, rel, text, faults):
    # run-root is the platform root `./build.sh run` makes (ignored by git): what the docs name
    # under it shows only after a run, and not all of it after every run.
    tops = {e for e in os.listdir(root) if not e.startswith(".") or e == ".ci"} - {"build", "run-root"}
    for span in CODE.findall(text):
        for word in span.split():
            word = word.strip("\"'(),;:")
            word = re.sub(r"^\./", "", word)
            if "/" not in word or any(c in word for c in "<>*…{}$"):
                continue
            first = word.split("/", 1)[0]
            if first not in tops:
                continue
            path = word.rstrip("/")
            if not os.path.exists(os.path.join(root, path)):
                faults.append(f"{rel}: '{word}' is not in the tree")


def check_readme_length(root, faults):
    path = os.path.join(root, "README.md")
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as f:
            n = sum(1 for _ in f)
        if n > README_MAX_LINES:
            faults.append(f"README.md: {n} lines, more than {README_MAX_LINES}")


def check_library_table(root, folders_file, faults):
    declared = {}
    with open(folders_file, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            lib, _, rest = line.partition(":")
            declared[lib.strip()] = set(rest.split())
    listed = {}
    in_table = False
    path = os.path.join(root, "ARCHITECTURE.md")
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                in_table = line.strip() == "## Libraries and their folders"
                continue
            if not in_table:
                continue
            m = re.match(r"^\|\s*`(wd_\w+)`\s*\|(.*)\|\s*$", line)
            if m:
                listed[m.group(1)] = set(re.findall(r"`([^`]+)`", m.group(2)))
    if not listed:
        faults.append("ARCHITECTURE.md: no table under '## Libraries and their folders'")
        return
    for lib in sorted(set(declared) | set(listed)):
        if lib not in listed:
            faults.append(f"ARCHITECTURE.md: library {lib} is missing from the table")
        elif lib not in declared:
            faults.append(f"ARCHITECTURE.md: library {lib} has no cmake fragment")
        elif listed[lib] != declared[lib]:
            extra = sorted(listed[lib] - declared[lib])
            missing = sorted(declared[lib] - listed[lib])
            faults.append(f"ARCHITECTURE.md: {lib}: folders the fragments do not give: {extra}; "
                          f"folders missing: {missing}")


def check(root, folders_file, programs_file):
    with open(programs_file, encoding="utf-8") as f:
        programs = {l.strip() for l in f if l.strip()}
    faults = []
    for rel in doc_files(root):
        with open(os.path.join(root, rel), encoding="utf-8") as f:
            text = f.read()
        check_links(root, rel, text, faults)
        check_programs(rel, text, programs, faults)
        check_tree_paths(root, rel, text, faults)
    check_readme_length(root, faults)
    check_library_table(root, folders_file, faults)
    return faults


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def self_test():
    good_arch = "# A\n\n## Libraries and their folders\n\n| library | folders |\n|---|---|\n| `wd_x` | `Src` |\n"
    good_readme = ("# R\n\n## Start here\n\nSee [topic](docs/topic.md#a-topic) and [here](#start-here);\n"
                   "run `build/release/bin/tool`, read `Src/file.txt`. [web](https://example.invalid/x)\n")
    cases = [
        # (name, files to change from the good tree, fault expected or None)
        ("the good tree", {}, None),
        ("a broken link", {"docs/topic.md": "# T\n\n## A topic\n\nSee [gone](missing.md).\n"},
         "docs/topic.md: link to 'missing.md': no such file in the tree"),
        ("a link to a missing heading", {"README.md": good_readme.replace("#a-topic", "#no-topic")},
         "README.md: link to 'docs/topic.md#no-topic': no heading '#no-topic' in docs/topic.md"),
        ("a link out of the tree", {"docs/topic.md": "# T\n\n## A topic\n\n[x](../../etc/passwd)\n"},
         "docs/topic.md: link to '../../etc/passwd': no such file in the tree"),
        ("another build folder", {"README.md": good_readme.replace("build/release/bin", "build/asan/bin")},
         "README.md: 'build/asan/bin/tool': the docs use build/release/bin/"),
        ("a program the build does not make", {"README.md": good_readme.replace("bin/tool", "bin/nosuchtool")},
         "README.md: 'build/release/bin/nosuchtool': the build makes no such program"),
        ("a file not in the tree", {"README.md": good_readme.replace("Src/file.txt", "Src/gone.txt")},
         "README.md: 'Src/gone.txt' is not in the tree"),
        ("a file under a run's root", {"run-root/var/log/x.log": "x\n",
                                       "README.md": good_readme + "after a run, `run-root/var/db/none.plist`\n"},
         None),
        ("a long README", {"README.md": good_readme + "line\n" * 200},
         "README.md: 206 lines, more than 200"),
        ("a library the table lacks", {"folders.txt": "wd_x: Src\nwd_y: Other\n"},
         "ARCHITECTURE.md: library wd_y is missing from the table"),
        ("a folder the table lacks", {"folders.txt": "wd_x: Other Src\n"},
         "ARCHITECTURE.md: wd_x: folders the fragments do not give: []; folders missing: ['Other']"),
    ]
    failed = 0
    for name, changes, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            files = {"README.md": good_readme, "ARCHITECTURE.md": good_arch,
                     "docs/topic.md": "# T\n\n## A topic\n\nBack to [the README](../README.md).\n",
                     "Src/file.txt": "x\n", "folders.txt": "wd_x: Src\n", "programs.txt": "tool\n"}
            files.update(changes)
            for rel, text in files.items():
                write(os.path.join(root, rel), text)
            faults = check(root, os.path.join(root, "folders.txt"), os.path.join(root, "programs.txt"))
            ok = faults == [] if expected is None else expected in faults
            if not ok:
                failed += 1
                print(f"self-test '{name}': expected {expected!r}, got {faults!r}")
    if failed:
        return 1
    print("self-test: every case judged as expected")
    return 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 4:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    faults = check(argv[1], argv[2], argv[3])
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
