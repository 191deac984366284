#!/usr/bin/env bash
# Starts the daemon in the foreground on the platform root $VORLANE_ROOT. Stop it with Ctrl-C
# (SIGTERM-like staged shutdown) or `kill -TERM <pid>`.
set -euo pipefail
bin="$1"; shift
if [[ ! -x "$bin/Wendmire" ]]; then
  echo "the daemon is not built yet ($bin/Wendmire)" >&2
  exit 1
fi
exec "$bin/Wendmire" "$@"
