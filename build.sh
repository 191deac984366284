#!/usr/bin/env bash
# The whole set-up on a fresh Debian 12 machine:
#   ./build.sh test    install what is missing, build with sanitizers, run every test
#   ./build.sh run     build optimised and run the daemon in the foreground on ./run-root
#                      (--verbose after run: the terminal shows every log line, not only warnings)
#   ./build.sh bench   build optimised and run the benchmarks (without the tests)
# Only installing missing packages needs root (through sudo when not root); with everything
# installed, nothing does.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"
jobs="${WD_JOBS:-$(nproc)}"

install_packages() {
  local missing=()
  while read -r p; do
    [[ -z "$p" || "$p" == \#* ]] && continue
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done < .ci/packages
  ((${#missing[@]})) || return 0  # all there: nothing needs root
  # Installing packages is the only step that needs root.
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "build.sh: missing Debian packages: ${missing[*]}" >&2
      echo "build.sh: installing them needs root, and there is no sudo here; as root run:" >&2
      echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "build.sh: then run this command again (as any user)" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

configure() { # <dir> <cmake args...>
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

usage() {
  cat <<EOF
usage: ./build.sh test | run [--verbose] [daemon options] | bench [benchmark options] | --help
  test    install missing Debian packages, build with ASan+UBSan (build/asan), run every test
  run     build optimised (build/release) and run the daemon in the foreground on ./run-root;
          the terminal shows its start and stop lines, warnings and errors (--verbose: every line)
  bench   build optimised with the benchmarks (build/bench) and run them
EOF
}

case "${1:-}" in
  test)
    install_packages
    configure build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DWD_SANITIZE=ON -DWD_SHARED_LIBS=ON
    cmake --build build/asan -j "$jobs"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
    # With the machine's /var and /run overlaid: a test that writes there fails the run.
    .ci/guard-system-folders ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 300
    ;;
  run)
    install_packages
    configure build/release -DCMAKE_BUILD_TYPE=Release -DWD_TESTS=OFF
    cmake --build build/release -j "$jobs"
    export VORLANE_ROOT="${VORLANE_ROOT:-$here/run-root}"
    mkdir -p "$VORLANE_ROOT"
    shift
    view=()
    if [[ "${1:-}" == "--verbose" ]]; then view=(--verbose); shift; fi
    exec Tools/run-daemon.sh "${view[@]}" "$here/build/release/bin" "$@"
    ;;
  bench)
    install_packages
    configure build/bench -DCMAKE_BUILD_TYPE=Release -DWD_TESTS=OFF -DWD_BENCHMARKS=ON
    cmake --build build/bench -j "$jobs"
    shift
    for b in build/bench/benchmarks/*; do
      [[ -x "$b" ]] || continue
      echo "== $(basename "$b")"
      "$b" "$@"
    done
    ;;
  -h|--help|help)
    usage
    ;;
  "")
    echo "build.sh: no command given" >&2
    usage >&2
    exit 2
    ;;
  *)
    echo "build.sh: unknown command '$1'" >&2
    usage >&2
    exit 2
    ;;
esac
