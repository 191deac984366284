#!/bin/sh
# Run inside a fresh network namespace: an ePDG in a second namespace (a "sleep" whose pid goes to
# $1), reached over two links, with its own IKE engine as the responder, and a UDP echo behind it.
#
#   epdg-netns-setup.sh PIDFILE WORKDIR CACERT_OUT
#
# Near side: en0 10.20.0.1/24 (default route via 10.20.0.2) and en1 10.21.0.1/24 (default route
# via 10.21.0.2, metric 200). Far side: the ePDG's address 192.0.2.10 on its loopback, reached
# through both links; the echo at 10.99.1.7 port 7777 behind the tunnel.
# The responder's engine (its certificate WORKDIR/epdg.pem and key WORKDIR/epdg.key, of a CA made
# here with openssl whose certificate goes to CACERT_OUT) listens on WORKDIR/epdg.vici, where the
# probe loads its connection, pools and secrets. Its engine logs to WORKDIR/epdg.log; its pid is in
# WORKDIR/epdg.pid, the echo's in WORKDIR/echo.pid; both are killed after 280 s by a watchdog
# (WORKDIR/watchdog.pid) should nobody end them sooner.
set -e
pidfile="$1"
work="$2"
cacert="$3"
mkdir -p "$work"
. "$(dirname "$0")/../../Support/far-namespace.sh"
start_far_namespace "$pidfile" sleep 300
ip link set lo up
ip link add en0 type veth peer name epdg0
ip link add en1 type veth peer name epdg1
ip link set epdg0 netns "$far"
ip link set epdg1 netns "$far"
ip addr add 10.20.0.1/24 dev en0
ip addr add 10.21.0.1/24 dev en1
ip link set en0 up
ip link set en1 up
ip route add default via 10.20.0.2 dev en0
ip route add default via 10.21.0.2 dev en1 metric 200

# The responder's certificate.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Lab CA" -keyout "$work/ca.key" \
  -out "$work/ca.pem" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=epdg.example" -keyout "$work/epdg.key" \
  -out "$work/epdg.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:epdg.example\nextendedKeyUsage=serverAuth\n' >"$work/epdg.ext"
openssl x509 -req -in "$work/epdg.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/epdg.ext" -out "$work/epdg.pem" >/dev/null 2>&1
cp "$work/ca.pem" "$cacert"

cat >"$work/strongswan.conf" <<EOF
charon-systemd {
  load = random nonce openssl pem pkcs1 pkcs8 x509 pubkey revocation constraints kdf kernel-libipsec kernel-netlink socket-default vici attr eap-identity eap-mschapv2
  install_routes = yes
  routing_table = 220
  routing_table_prio = 220
  journal {
    default = -1
  }
  filelog {
    epdg {
      path = $work/epdg.log
      default = 1
      ike_name = yes
      flush_line = yes
    }
  }
  plugins {
    vici {
      socket = unix://$work/epdg.vici
    }
  }
}
EOF
nsenter -t "$far" -n sh -c "
  set -e
  ip link set lo up
  ip addr add 192.0.2.10/32 dev lo
  ip addr add 10.99.1.7/32 dev lo
  ip addr add 10.20.0.2/24 dev epdg0
  ip addr add 10.21.0.2/24 dev epdg1
  ip link set epdg0 up
  ip link set epdg1 up
  STRONGSWAN_CONF='$work/strongswan.conf' setsid /usr/sbin/charon-systemd </dev/null >/dev/null 2>&1 &
  echo \$! >'$work/epdg.pid'
  setsid python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"10.99.1.7\", 7777))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data, peer)
' </dev/null >/dev/null 2>&1 &
  echo \$! >'$work/echo.pid'
  # Should the probe not end them (a run stopped from outside), they go by themselves.
  setsid sh -c 'sleep 280; kill -9 \$(cat $work/epdg.pid) \$(cat $work/echo.pid)' </dev/null >/dev/null 2>&1 &
  echo \$! >'$work/watchdog.pid'
  # The engine opens its control socket once it has loaded its plugins; the probe loads the
  # responder's connection there. Waited for while the engine lives.
  for i in \$(seq 1200); do
    [ -S '$work/epdg.vici' ] && exit 0
    kill -0 \$(cat '$work/epdg.pid') 2>/dev/null || { echo 'the ePDG engine ended'; exit 1; }
    sleep 0.05
  done
  echo 'the ePDG engine opened no control socket'
  exit 1"
