#!/bin/sh
# Run inside a fresh network namespace: two veth pairs whose far ends sit in a second namespace
# (a "sleep" whose pid goes to $1), near ends "pdp_ip0" (IPv4 and IPv6 default routes) and "en0"
# (an IPv4 default route).
set -e
pidfile="$1"
. "$(dirname "$0")/../../Support/far-namespace.sh"
start_far_namespace "$pidfile" sleep 120
ip link set lo up
ip link add pdp_ip0 type veth peer name far0
ip link add en0 type veth peer name far1
ip link set far0 netns "$far"
ip link set far1 netns "$far"
nsenter -t "$far" -n sh -c '
  ip link set lo up
  ip addr add 10.1.0.2/24 dev far0
  ip -6 addr add fd00:1::2/64 dev far0 nodad
  ip link set far0 up
  ip addr add 10.2.0.2/24 dev far1
  ip link set far1 up'
ip addr add 10.1.0.1/24 dev pdp_ip0
ip -6 addr add fd00:1::1/64 dev pdp_ip0 nodad
ip link set pdp_ip0 up
ip addr add 10.2.0.1/24 dev en0
ip link set en0 up
ip route add default via 10.1.0.2 dev pdp_ip0
ip -6 route add default via fd00:1::2 dev pdp_ip0
ip route add default via 10.2.0.2 dev en0 metric 100
