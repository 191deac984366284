#!/usr/bin/env bash
# build.sh's package step with stand-ins for dpkg-query, id, sudo, apt-get and cmake: root is
# needed only to install what is missing; without sudo it says what to install instead of
# failing on a missing command.
#
#   BuildScriptTests.sh <repository root>
set -uo pipefail
repo="$(cd "${1:?usage: $0 <repository root>}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A copy of the script and its package list, so that nothing of the repository's build folders is
# used; `bench` then configures and builds (stand-in cmake) and finds no benchmark to run.
mkdir -p "$work/tree/.ci"
cp "$repo/build.sh" "$work/tree/"
printf 'first-package\nsecond-package\n' >"$work/tree/.ci/packages"

# Only what build.sh calls, from a folder of its own: no sudo unless a case adds one.
make_bin() { # <folder> <missing package or "">
  local bin="$1"
  mkdir -p "$bin"
  for tool in bash dirname grep nproc cat; do ln -sf "$(command -v "$tool")" "$bin/$tool"; done
  printf '#!/bin/sh\necho 1000\n' >"$bin/id"
  printf '#!/bin/sh\n[ "$3" = "%s" ] && exit 1\necho "install ok installed"\n' "$2" >"$bin/dpkg-query"
  printf '#!/bin/sh\necho "cmake $*" >>"%s/calls"\n' "$work" >"$bin/cmake"
  printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$work" >"$bin/apt-get"
  chmod +x "$bin"/*
}

run_case() { # <name> <missing package or ""> <with sudo: yes|no> <expected status>
  rm -f "$work/calls"
  local bin="$work/bin-$1"
  make_bin "$bin" "$2"
  if [[ $3 == yes ]]; then
    printf '#!/bin/sh\necho "sudo $*" >>"%s/calls"\nexec "$@"\n' "$work" >"$bin/sudo"
    chmod +x "$bin/sudo"
  fi
  local status=0
  PATH="$bin" "$bin/bash" "$work/tree/build.sh" bench >"$work/out" 2>&1 || status=$?
  [[ $status -eq $4 ]] || fail "$1: status $status, not $4: $(cat "$work/out")"
}

run_case installed "" no 0
grep -q "sudo\|apt-get" "$work/calls" && fail "installed: root was asked for: $(cat "$work/calls")"
grep -q "^cmake -S . -B build/bench" "$work/calls" || fail "installed: no configure: $(cat "$work/calls")"

run_case "missing, no sudo" second-package no 1
grep -qF "missing Debian packages: second-package" "$work/out" || fail "missing, no sudo: $(cat "$work/out")"
grep -qF "apt-get update && apt-get install -y --no-install-recommends second-package" "$work/out" ||
  fail "missing, no sudo: the line to run as root is not there: $(cat "$work/out")"
[[ -e "$work/calls" ]] && fail "missing, no sudo: went on: $(cat "$work/calls")"

run_case "missing, sudo" second-package yes 0
grep -qF "sudo apt-get install -y --no-install-recommends second-package" "$work/calls" ||
  fail "missing, sudo: not installed through sudo: $(cat "$work/calls")"

# Its usage: asked for, on standard output with 0; after a wrong command, the cause first.
status=0
bash "$work/tree/build.sh" --help >"$work/help" 2>"$work/help-err" || status=$?
[[ $status -eq 0 && ! -s "$work/help-err" ]] && grep -q "^usage: ./build.sh test | run \[--verbose\]" "$work/help" ||
  fail "--help: status $status: $(cat "$work/help" "$work/help-err")"
status=0
bash "$work/tree/build.sh" tset >"$work/help" 2>"$work/help-err" || status=$?
[[ $status -eq 2 && "$(head -1 "$work/help-err")" == "build.sh: unknown command 'tset'" ]] ||
  fail "a wrong command: status $status: $(cat "$work/help-err")"

((failures == 0)) && echo "build.sh: all checks passed"
exit $((failures > 0))
