# Sourced by the private-namespace setup scripts:
#
#   start_far_namespace PIDFILE COMMAND [ARGS...]
#
# runs COMMAND in the background in a new network namespace, writes its pid to PIDFILE and to
# $far, and returns once that namespace exists (1 if COMMAND ended first). Links moved to $far
# before then would land in our own namespace, so the scripts must not go on sooner.
start_far_namespace() {
  _pidfile="$1"
  shift
  unshare -n "$@" &
  far=$!
  echo "$far" >"$_pidfile"
  _ours="$(readlink /proc/$$/ns/net)"
  while :; do
    _theirs="$(readlink /proc/$far/ns/net 2>/dev/null)" || return 1
    [ -n "$_theirs" ] && [ "$_theirs" != "$_ours" ] && return 0
    kill -0 "$far" 2>/dev/null || return 1
    sleep 0.01
  done
}
