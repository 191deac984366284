#!/usr/bin/env bash
# Fails when code outside the platform file and socket layers renames files, fills a Unix-socket
# address or passes descriptors by hand: those go through Platform/Files (atomic replace,
# no-replace rename, link swap) and Platform/Sockets (UnixAddress, send/receiveWithDescriptors).
#
#   check-platform-calls.sh <source root>    checks the tree
#   check-platform-calls.sh --self-test      shows that each rule catches a planted call
set -euo pipefail

# Calls that stay where they are, one "path: text" a line (the text as it stands in the line).
# The link swap uses the file API's link form. The trace utilities move existing entries, folders
# included, which the file API's no-replace fallback (a hard link) cannot: their no-replace move
# and the plain move they offer by name.
ALLOWED_RENAMES=(
  'ZIV/TraceModuleExtreme/TraceFileUtilities.cpp: ::renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE)'
  'ZIV/TraceModuleExtreme/TraceFileUtilities.cpp: ::rename(hostFrom.c_str(), hostTo.c_str())'
  'ZIV/TraceModuleExtreme/TraceFileUtilities.cpp: ::rename(plat::path(from).c_str(), plat::path(to).c_str())'
)

FOLDERS=(Platform Source ZIV Helper Tools Tests entitlements mms ims relay Vellumar Orbisk)

# Prints "path:line: text" for every code line (comments cut off) of the tree matching the
# extended regular expression $2, outside the folders given after it.
find_calls() {
  local root=$1 pattern=$2
  shift 2
  local excluded=("$@")
  local top file e skip
  for top in "${FOLDERS[@]}"; do
    if [ -d "$root/$top" ]; then
      (cd "$root" && find "$top" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) | sort)
    fi
  done | while read -r file; do
    skip=0
    for e in "${excluded[@]}"; do
      case "$file" in "$e"/*) skip=1 ;; esac
    done
    if [ "$skip" = 1 ]; then continue; fi
    awk -v f="$file" -v pat="$pattern" '
      { line = $0; sub(/\/\/.*/, "", line); if (line ~ pat) printf "%s:%d: %s\n", f, NR, $0 }
    ' "$root/$file"
  done
  return 0
}

check_tree() {
  local root=$1 failed=0 hits
  hits=$(find_calls "$root" '(^|[^A-Za-z0-9_])(rename|renameat|renameat2)[[:space:]]*\(|filesystem::rename' \
           Platform/Files Tests)
  while IFS= read -r hit; do
    [ -z "$hit" ] && continue
    local file=${hit%%:*} allowed=0
    for a in "${ALLOWED_RENAMES[@]}"; do
      if [ "$file" = "${a%%: *}" ] && [[ "$hit" == *"${a#*: }"* ]]; then allowed=1; fi
    done
    if [ "$allowed" = 0 ]; then
      echo "rename outside the file API (use plat::files::replaceFile / renameNoReplace / replaceWithSymlink): $hit"
      failed=1
    fi
  done <<< "$hits"
  hits=$(find_calls "$root" 'sun_path' Platform/Sockets Tests/Platform/Sockets)
  if [ -n "$hits" ]; then
    echo "a socket address filled by hand (use plat::sockets::UnixAddress):"
    echo "$hits"
    failed=1
  fi
  hits=$(find_calls "$root" 'SCM_RIGHTS' Platform/Sockets Tests/Platform/Sockets)
  if [ -n "$hits" ]; then
    echo "descriptors passed by hand (use plat::sockets::sendWithDescriptors / receiveWithDescriptors):"
    echo "$hits"
    failed=1
  fi
  return $failed
}

self_test() {
  local dir status=0
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  plant() {  # <file> <line>: a fresh tree holding only that line
    rm -rf "$dir/tree"
    mkdir -p "$dir/tree/$(dirname "$1")"
    printf '%s\n' "$2" > "$dir/tree/$1"
  }
  expect() {  # <pass|fail> <description>
    local got=pass
    check_tree "$dir/tree" > "$dir/out" 2>&1 || got=fail
    if [ "$got" != "$1" ]; then
      echo "self-test: expected $1 for $2, got $got:"
      cat "$dir/out"
      status=1
    fi
  }
  # expected result | file | its one line | what it shows
  local cases=(
    'fail|Source/Foo.cpp|  if (::rename(tmp.c_str(), path.c_str()) != 0) return false;|a rename in the daemon'
    'fail|Helper/Daemon/Foo.cpp|  renameat(dirFd, ".x.tmp", dirFd, "x");|a renameat in the helper'
    'fail|ZIV/Foo.cpp|  std::filesystem::rename(a, b);|a std::filesystem::rename'
    'fail|Platform/Vemo/Foo.cpp|  std::memcpy(addr.sun_path, p.c_str(), p.size());|sun_path filled in the message service'
    'fail|Tests/Foo.cpp|  c->cmsg_type = SCM_RIGHTS;|SCM_RIGHTS in a test'
    'pass|Platform/Files/Files.cpp|  ::renameat(a, b, a, c);|a rename inside the file API'
    'pass|Platform/Sockets/UnixSocket.cpp|  c->cmsg_type = SCM_RIGHTS; addr.sun_path[0] = 0;|the socket layer itself'
    'pass|Source/Foo.cpp|  // rename(a, b) is what the file API does; SCM_RIGHTS and sun_path too|words in a comment'
    'pass|Source/Foo.cpp|  int err = renameNoReplace(from, to); hvu::rename_sync();|other names that contain rename'
    'pass|Platform/Tessaline/TsPreferences.cpp|        if (::rename(fHostPath.c_str(), aside.c_str()) == 0) {|an allow-listed call'
    'fail|Platform/Tessaline/TsPreferences.cpp|  ::rename(tmp.c_str(), fHostPath.c_str());|another rename in an allowed file'
  )
  local c want file line what
  local kept=("${ALLOWED_RENAMES[@]}")
  ALLOWED_RENAMES=('Platform/Tessaline/TsPreferences.cpp: ::rename(fHostPath.c_str(), aside.c_str())')
  for c in "${cases[@]}"; do
    IFS='|' read -r want file line what <<< "$c"
    plant "$file" "$line"
    expect "$want" "$what"
  done
  ALLOWED_RENAMES=("${kept[@]}")
  [ "$status" = 0 ] && echo "self-test: every rule catches its planted call"
  return $status
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check_tree "${1:?usage: $0 <source root> | --self-test}"
fi
