#!/bin/sh
# Run inside a fresh network namespace: one veth pair whose far end sits in a second namespace
# (a "sleep" whose pid goes to $1) and near end "ipsec0". IPv6 is off on both sides, the far end
# has no address (it drops what it gets, answering nothing) and the near end a fixed neighbour,
# so the kernel sends nothing of its own: the link counts only what the probe sends.
set -e
pidfile="$1"
. "$(dirname "$0")/../../../../Support/far-namespace.sh"
start_far_namespace "$pidfile" sh -c 'echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6 2>/dev/null; exec sleep 120'
echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6 2>/dev/null || true
ip link set lo up
ip link add ipsec0 type veth peer name far0
ip link set far0 netns "$far"
nsenter -t "$far" -n sh -c '
  echo 1 >/proc/sys/net/ipv6/conf/far0/disable_ipv6 2>/dev/null || true
  ip link set far0 arp off
  ip link set far0 up'
echo 1 >/proc/sys/net/ipv6/conf/ipsec0/disable_ipv6 2>/dev/null || true
ip link set ipsec0 arp off
ip addr add 10.7.0.1/24 dev ipsec0
ip link set ipsec0 up
