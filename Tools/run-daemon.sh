#!/usr/bin/env bash
# Runs the daemon on the platform root $VORLANE_ROOT (./build.sh run sets it to ./run-root), with
# its helper processes beside it, and shows on the terminal what this start adds to the logs that
# matters: the daemon's start and stop lines and every line at warning level or above of its log,
# and the system log (usage text, errors), until it ends:
#
#   Tools/run-daemon.sh [--verbose] [--pair-listen PATH | --pair-connect PATH]
#                       <folder of the built programs> [daemon options]
#
# --pair-listen / --pair-connect start the companion link beside the daemon, which stands in for
# the paired device (and the cloud store) by joining another root's link over the Unix socket
# PATH: one side listens, the other connects (docs/running.md, "Paired devices"). Its lines go to
# var/log/companionlink.log; its commands ("far", "near", ...) are written to the pipe
# var/run/companionlink.in under the root.
# --verbose (or WD_RUN_VERBOSE=1) shows every line of this start instead. Ctrl-C (or SIGTERM to
# this script, or `kill -TERM <daemon pid>`) runs the daemon's staged shutdown; the script then
# stops the helpers and exits with the daemon's status. The whole logs stay under the root:
# var/log/Wendmire.log (the daemon's log), var/log/system.log (its system log),
# var/log/WendmireHelper.log. One daemon runs per root: with one running already, the new start
# only says so (the daemon's own refusal) and ends with its status, starting no second helper.
set -euo pipefail

usage="usage: $0 [--verbose] [--pair-listen PATH | --pair-connect PATH] <bin folder> [daemon options]"
verbose="${WD_RUN_VERBOSE:-0}"
pair_mode=""
pair_path=""
while :; do
  case "${1:-}" in
    --help|-h) echo "$usage"; exit 0 ;;
    --verbose) verbose=1; shift ;;
    --pair-listen|--pair-connect)
      if [[ $# -lt 2 || -n "$pair_mode" ]]; then
        echo "$0: $1 needs a socket path, and only one of --pair-listen and --pair-connect is given" >&2
        echo "$usage" >&2
        exit 2
      fi
      pair_mode="${1#--pair-}"
      pair_path="$2"
      shift 2
      ;;
    *) break ;;
  esac
done
bin="${1:?$usage}"
shift
root="${VORLANE_ROOT:?VORLANE_ROOT must name the platform root}"
if [[ ! -x "$bin/Wendmire" ]]; then
  echo "the daemon is not built yet ($bin/Wendmire)" >&2
  exit 1
fi

# What a device always has: a temporary folder (the shutdown marker) and a log folder.
mkdir -p "$root/tmp" "$root/var/log"

# The sample carrier bundles (Tools/carrier-bundles/) in the wearable's bundle folder, the default
# one with the country tables, and the default bundle linked where the daemon reads it (relative
# link, so it stays inside the root). A link left by an earlier run at the old place
# (".../Carrier Bundles/Default.bundle") is pointed at the new one.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bundles="$root/System/Library/Carrier Bundles/Tablor"
default_bundle="$bundles/Default.bundle"
mkdir -p "$bundles" "$root/var/mobile/Library/Preferences"
for sample in "$here/carrier-bundles/"*/; do
  name="$(basename "$sample")"
  [[ -e "$bundles/$name" ]] || cp -R "$sample" "$bundles/$name"
done
if [[ ! -e "$default_bundle/MCC2ISO.plist" ]]; then
  cp "$here/../ZIV/Modules/Registration/Includes/Common/CountryTables/"*.plist "$default_bundle/"
fi
default_link="$root/var/mobile/Library/CarrierDefault.bundle"
if [[ ! -e "$default_link" && ! -L "$default_link" ]] || [[ "$(readlink "$default_link")" == *"/Carrier Bundles/Default.bundle" ]]; then
  ln -sfn "../../../System/Library/Carrier Bundles/Tablor/Default.bundle" "$default_link"
fi

# Who may call what: the first run grants this build's vemoctl and restctl, run by the user who
# ran this script, the "spi", "internal" and "notify-all" permissions. Edit the file to grant other
# programs or users (see Platform/Vemo/VemoPolicy.h); an existing file (or link) is never replaced.
policy="$root/etc/vemo/entitlements.json"
if [[ ! -e "$policy" && ! -L "$policy" ]]; then
  mkdir -p "$root/etc/vemo"
  # noclobber: the write fails rather than replace (or follow) anything made meanwhile.
  if (set -C; sed -e "s|@BIN@|$(cd "$bin" && pwd)|g" -e "s|@UID@|$(id -u)|g" \
      "$here/policy/local-entitlements.json" >"$policy"); then
    chmod 0644 "$policy"
  fi
fi
daemon_log="$root/var/log/Wendmire.log"
system_log="$root/var/log/system.log"
: >>"$daemon_log"
: >>"$system_log"

# A daemon on this root already (it holds the lock): no second helper; the daemon itself says
# who runs, and its status is ours.
daemon_lock="$root/var/run/Wendmire.lock"
if [[ -e "$daemon_lock" ]] && ! flock -n "$daemon_lock" true; then
  status=0
  "$bin/Wendmire" "$@" || status=$?
  exit "$status"
fi

helper_pid=""
if [[ -x "$bin/WendmireHelper" ]]; then
  ready="$root/tmp/.helper-ready.$$"
  rm -f "$ready"
  mkfifo "$ready"
  exec 3<>"$ready"
  rm -f "$ready"
  "$bin/WendmireHelper" --log-file "$root/var/log/WendmireHelper.log" --ready-fd 3 &
  helper_pid=$!
  if ! read -r -t 10 -u 3 _; then
    if ! kill -0 "$helper_pid" 2>/dev/null; then
      # It ended (another helper on this root, a socket it cannot bind): it said why; so do we.
      helper_status=0
      wait "$helper_pid" || helper_status=$?
      echo "the helper processes ended with status $helper_status; see $root/var/log/WendmireHelper.log" >&2
      exit "$helper_status"
    fi
    echo "the helper processes did not come up; starting the daemon without them" >&2
  fi
  exec 3<&-
fi

# The companion link of this root, when asked for: its standard input is a pipe under the root
# that this script holds open, so commands can be written to it at any time.
link_pid=""
if [[ -n "$pair_mode" ]]; then
  if [[ ! -x "$bin/companionlink" ]]; then
    echo "the companion link is not built yet ($bin/companionlink)" >&2
    exit 1
  fi
  link_in="$root/var/run/companionlink.in"
  mkdir -p "$root/var/run" "$root/var/wireless/Library/CompanionLink"
  rm -f "$link_in"
  mkfifo "$link_in"
  exec 4<>"$link_in"
  link_args=("--$pair_mode" "$pair_path")
  if [[ "$pair_mode" == listen ]]; then
    link_args+=(--store "$root/var/wireless/Library/CompanionLink/cloud.plist")
  fi
  "$bin/companionlink" "${link_args[@]}" <&4 >>"$root/var/log/companionlink.log" 2>&1 &
  link_pid=$!
  echo "the companion link runs as pid $link_pid ($pair_mode $pair_path); commands: echo far > $link_in" >&2
fi

# Only what this start adds: the logs may hold many earlier runs.
daemon_from=$(($(stat -c %s "$daemon_log") + 1))
system_from=$(($(stat -c %s "$system_log") + 1))

# Started in the background, so Ctrl-C reaches only this script (a background job ignores
# SIGINT); the script turns it into the daemon's SIGTERM.
"$bin/Wendmire" "$@" 4>&- &
daemon_pid=$!
# Both end by themselves once the daemon is gone, after printing what it wrote last. They look
# at the logs every 0.5 s rather than being woken by each write: under load that wake-up cost the
# daemon more than the write itself (GNU tail's ---disable-inotify, where it has it).
follow=(-F -s 0.5)
if tail ---disable-inotify --version >/dev/null 2>&1; then follow+=(---disable-inotify); fi
# The terminal's view of the daemon's log: its start and stop lines and what is at warning level
# or above ("<seconds>.<ms> [W", "[E", "[F"), each with the lines that continue it; everything
# with --verbose.
# mawk reads a pipe in blocks unless told to read it line by line. Its version text is read whole:
# piped into `grep -q`, which leaves at the first line, mawk's later lines (on standard error)
# may meet a closed pipe, and pipefail then takes it for another awk.
awk_view=(awk)
if [[ "$(awk -W version 2>&1 || true)" == *mawk* ]]; then awk_view+=(-W interactive); fi
view_daemon_log() {
  if [[ "$verbose" == 1 ]]; then
    cat
  else
    "${awk_view[@]}" '
      /^[0-9]+\.[0-9][0-9][0-9] \[/ { show = ($0 ~ /^[0-9]+\.[0-9][0-9][0-9] \[[WEF][]|]/ ||
                                             $0 ~ /: Wendmire (Init|Shutdown): /) }
      show { print; fflush() }'
  fi
}
tail -c "+$daemon_from" "${follow[@]}" --pid="$daemon_pid" "$daemon_log" 2>/dev/null | view_daemon_log &
tail_pid=$!
tail -c "+$system_from" "${follow[@]}" --pid="$daemon_pid" "$system_log" 2>/dev/null &
system_tail_pid=$!

stop() { kill -TERM "$daemon_pid" 2>/dev/null || true; }
trap stop INT TERM
echo "Wendmire runs as pid $daemon_pid on $root; stop it with Ctrl-C or: kill -TERM $daemon_pid" >&2
if [[ "$verbose" == 1 ]]; then
  echo "showing every line of this start; the whole logs: $daemon_log and $system_log" >&2
else
  echo "showing this start's warnings, errors and system-log lines (--verbose: every line); the whole logs: $daemon_log and $system_log" >&2
fi

status=0
while :; do
  wait "$daemon_pid" && status=0 || status=$?
  # A trapped signal interrupts wait (status > 128) while the daemon still runs.
  kill -0 "$daemon_pid" 2>/dev/null || break
done
wait "$tail_pid" "$system_tail_pid" 2>/dev/null || true
if [[ -n "$helper_pid" ]]; then
  kill -TERM "$helper_pid" 2>/dev/null || true
  wait "$helper_pid" 2>/dev/null || true
fi
if [[ -n "$link_pid" ]]; then
  kill -TERM "$link_pid" 2>/dev/null || true
  wait "$link_pid" 2>/dev/null || true
  rm -f "$link_in"
fi
echo "Wendmire ended with status $status" >&2
exit "$status"
