#!/usr/bin/env bash
# Tools/run-daemon.sh as `./build.sh run` uses it, on a temporary platform root: a second start on
# the same root is refused with the daemon's status and starts no second helper; each start shows
# only its own lines, the system-log ones (usage text) included, and of the daemon's log only the
# start and stop lines and what is at warning level or above (every line with --verbose); with
# --pair-listen / --pair-connect, two roots' daemons each get a companion link, joined, that takes
# commands through its pipe and ends with the run.
#
#   RunDaemonTests.sh <folder of the built programs>
set -uo pipefail
bin="$(cd "${1:?usage: $0 <bin folder>}" && pwd)"
script="$(cd "$(dirname "$0")/../.." && pwd)/Tools/run-daemon.sh"
root="$(mktemp -d)"
out="$(mktemp -d)"
first_pid=""
wrist_pid=""
cleanup() {
  [[ -n "$first_pid" ]] && kill -TERM "$first_pid" 2>/dev/null && wait "$first_pid" 2>/dev/null
  [[ -n "$wrist_pid" ]] && kill -TERM "$wrist_pid" 2>/dev/null && wait "$wrist_pid" 2>/dev/null
  rm -rf "$root" "$out"
}
trap cleanup EXIT
export VORLANE_ROOT="$root"
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# Waits (up to 60 s, the machine may be loaded) until the file holds the text.
wait_for() { # <file> <text>
  for _ in $(seq 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

"$script" "$bin" >"$out/first" 2>&1 &
first_pid=$!
wait_for "$out/first" "Wendmire Init: complete" || fail "the first daemon did not come up: $(cat "$out/first")"
daemon_pid="$(cat "$root/var/run/Wendmire.lock")"
helper_log_before="$(cat "$root/var/log/WendmireHelper.log")"

# The sample bundles in the wearable's bundle folder, the default bundle linked relatively; a
# link at the old place is pointed at the new one by the next start.
bundles="$root/System/Library/Carrier Bundles/Tablor"
for b in Default.bundle Unknown.bundle 310410 31041_GID1-AB; do
  [[ -f "$bundles/$b/Info.plist" ]] || fail "sample bundle $b is missing"
done
[[ -f "$bundles/Default.bundle/MCC2ISO.plist" ]] || fail "the default bundle has no country tables"
[[ "$(readlink "$root/var/mobile/Library/CarrierDefault.bundle")" == "../../../System/Library/Carrier Bundles/Tablor/Default.bundle" ]] ||
  fail "CarrierDefault.bundle points at $(readlink "$root/var/mobile/Library/CarrierDefault.bundle")"
ln -sfn "../../../System/Library/Carrier Bundles/Default.bundle" "$root/var/mobile/Library/CarrierDefault.bundle"

status=0
"$script" "$bin" >"$out/second" 2>&1 || status=$?
[[ "$(readlink "$root/var/mobile/Library/CarrierDefault.bundle")" == "../../../System/Library/Carrier Bundles/Tablor/Default.bundle" ]] ||
  fail "the old CarrierDefault.bundle link was not re-pointed"
[[ $status -eq 75 ]] || fail "a second start ended with $status, not 75: $(cat "$out/second")"
grep -qF "another Wendmire is running on $root (pid $daemon_pid)" "$out/second" ||
  fail "the second start did not say who runs: $(cat "$out/second")"
[[ "$(cat "$root/var/log/WendmireHelper.log")" == "$helper_log_before" ]] ||
  fail "a second helper was started: $(cat "$root/var/log/WendmireHelper.log")"

# A message without a request key is logged at error level: the terminal shows it.
"$bin/vemoctl" send com.vorlane.wendmire.vemo '{}' >/dev/null 2>&1
wait_for "$out/first" "got no request key" || fail "an error line of the daemon's log was not shown"

kill -TERM "$first_pid"
status=0
wait "$first_pid" || status=$?
first_pid=""
[[ $status -eq 0 ]] || fail "the first run ended with $status"
grep -qF "Wendmire Shutdown: complete" "$out/first" || fail "the staged shutdown was not shown: $(cat "$out/first")"
# A clean stop leaves no socket file behind, the metrics service's included.
for service in com.vorlane.wendmire.vemo com.vorlane.kemtrel; do
  [[ -e "$root/var/run/vemo/$service" ]] && fail "the clean stop left the socket file of $service"
done
grep -qF "<notice>: Wendmire Station Started." "$out/first" || fail "the system-log lines were not shown"
# The terminal holds the start and stop lines and what is at warning level or above; the debug
# and info lines stay in the file.
grep -qE '^[0-9]+\.[0-9]{3} \[D' "$root/var/log/Wendmire.log" || fail "the daemon's log holds no debug line"
grep -qF "got no request key" "$root/var/log/Wendmire.log" || fail "the error line is not in the daemon's log"
# Taken whole: piped into `grep -q`, which leaves at the first match, the first grep could meet a
# closed pipe, and pipefail would then pass the check.
below="$(grep -E '^[0-9]+\.[0-9]{3} \[[TDIN?]' "$out/first" | grep -vE ': Wendmire (Init|Shutdown): ')"
[[ -z "$below" ]] || fail "lines below warning level reached the terminal: $(printf '%s\n' "$below" | head -3)"
grep -qF "Wendmire Init: complete" "$out/first" || fail "the start line was not shown"

# --verbose shows every line of the start.
"$script" --verbose "$bin" >"$out/verbose" 2>&1 &
first_pid=$!
wait_for "$out/verbose" "Wendmire Init: complete" || fail "the verbose daemon did not come up: $(cat "$out/verbose")"
kill -TERM "$first_pid"
wait "$first_pid" 2>/dev/null
first_pid=""
grep -qE '^[0-9]+\.[0-9]{3} \[D' "$out/verbose" || fail "--verbose showed no debug line"

# Two roots, two daemons, each with its companion link: the links join, a command written to the
# wrist's pipe reaches its link, and each run ends its link.
wrist="$out/wrist-root"
mkdir -p "$wrist"
"$script" --pair-listen "$out/pair.sock" "$bin" >"$out/phone" 2>&1 &
first_pid=$!
VORLANE_ROOT="$wrist" "$script" --pair-connect "$out/pair.sock" "$bin" >"$out/wrist" 2>&1 &
wrist_pid=$!
wait_for "$out/phone" "Wendmire Init: complete" || fail "the phone's daemon did not come up: $(cat "$out/phone")"
wait_for "$out/wrist" "Wendmire Init: complete" || fail "the wrist's daemon did not come up: $(cat "$out/wrist")"
wait_for "$root/var/log/companionlink.log" "joined" || fail "the phone's link did not join: $(cat "$root/var/log/companionlink.log")"
wait_for "$wrist/var/log/companionlink.log" "joined" || fail "the wrist's link did not join: $(cat "$wrist/var/log/companionlink.log")"
echo far >"$wrist/var/run/companionlink.in"
wait_for "$wrist/var/log/companionlink.log" "far" || fail "the wrist's link did not take its command"
wait_for "$root/var/log/companionlink.log" "far" || fail "the phone's link did not hear of it"
link_pid="$(grep -o 'companion link runs as pid [0-9]*' "$out/wrist" | grep -o '[0-9]*$')"
kill -TERM "$first_pid" "$wrist_pid"
wait "$first_pid" "$wrist_pid" 2>/dev/null
first_pid=""
wrist_pid=""
[[ -n "$link_pid" ]] && kill -0 "$link_pid" 2>/dev/null && fail "the wrist's link outlived its run"
[[ -e "$wrist/var/run/companionlink.in" ]] && fail "the wrist's command pipe was left behind"
[[ -s "$root/var/wireless/Library/CompanionLink/uuid" ]] || fail "the phone's link kept no identifier"

# Its usage, asked for, goes to standard output with status 0.
help_status=0
"$script" --help >"$out/help" 2>"$out/help-err" || help_status=$?
[[ $help_status -eq 0 ]] && grep -q "^usage: .*--verbose" "$out/help" && [[ ! -s "$out/help-err" ]] ||
  fail "--help did not print the usage on standard output with 0: $help_status $(cat "$out/help" "$out/help-err")"

# A refused command line: its usage lines from the system log are shown, and nothing of the run
# before.
status=0
"$script" "$bin" -Q >"$out/third" 2>&1 || status=$?
[[ $status -eq 64 ]] || fail "an unknown option ended with $status, not 64: $(cat "$out/third")"
[[ $(grep -c "<err>: " "$out/third") -eq 6 ]] || fail "not the six usage lines: $(cat "$out/third")"
grep -qF "usage: " "$out/third" || fail "no usage text shown"
if grep -qF "Wendmire Init" "$out/third"; then fail "an earlier run's lines were shown again: $(cat "$out/third")"; fi
grep -qF "the whole logs: $root/var/log/Wendmire.log" "$out/third" || fail "the whole log was not named"

((failures == 0)) && echo "run-daemon.sh: all checks passed"
exit $((failures > 0))
