#!/bin/sh
# Run after Tests/Helper/Daemon/epdg-netns-setup.sh, in the same namespace, with the pid file of
# the ePDG's namespace ($1): the Wi-Fi link en0 becomes wl0 (so that no code may take "en0" for
# Wi-Fi), and the cellular Internet connection's link pdp_ip0 reaches the ePDG over a third veth
# pair: 10.22.0.1/24, its default route via 10.22.0.2 at metric 300, behind Wi-Fi's.
# The ePDG rig's second link en1 goes (with its far end): wl0 and pdp_ip0 are the only ways to the
# ePDG, so the engine's MOBIKE path checks, which try every address the ePDG announces, can only
# find the link the tunnel is steered to once Wi-Fi has lost its carrier.
set -e
far="$(cat "$1")"
ip link del en1
ip link set en0 down
ip link set en0 name wl0
ip link set wl0 up
ip route add default via 10.20.0.2 dev wl0
ip link add pdp_ip0 type veth peer name epdg2
ip link set epdg2 netns "$far"
ip addr add 10.22.0.1/24 dev pdp_ip0
ip link set pdp_ip0 up
ip route add default via 10.22.0.2 dev pdp_ip0 metric 300
nsenter -t "$far" -n sh -c 'ip addr add 10.22.0.2/24 dev epdg2 && ip link set epdg2 up'
