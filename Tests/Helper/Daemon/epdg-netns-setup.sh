#!/bin/sh
# Run inside a fresh network namespace: an ePDG in a second namespace (a "sleep" whose pid goes to
# $1), reached over two links, with its own IKE engine as the responder, and a UDP echo behind it.
#
#   epdg-netns-setup.sh PIDFILE WORKDIR CACERT_OUT
#
# Near side: en0 10.20.0.1/24 (default route via 10.20.0.2) and en1 10.21.0.1/24 (default route
# via 10.21.0.2, metric 200). Far side: the ePDG's address 192.0.2.10 on its loopback, reached
# through both links; the echo at 10.99.1.7 port 7777 behind the tunnel.
# The responder (id "epdg.example", a certificate of a CA made here with openssl, CA certificate
# copied to CACERT_OUT) takes EAP-MSCHAPv2 of "ue@example" with secret "lab-secret", hands out
# 10.99.0.0/24 and fd99::/112, the DNS servers 10.99.1.53 and 10.99.1.54, and P-CSCF 10.99.1.60 /
# fd99:1::60 (attributes 20 and 21). Its engine logs to WORKDIR/epdg.log; its pid is in
# WORKDIR/epdg.pid, the echo's in WORKDIR/echo.pid; both are killed after 280 s by a watchdog
# (WORKDIR/watchdog.pid) should nobody end them sooner.
set -e
pidfile="$1"
work="$2"
cacert="$3"
mkdir -p "$work"
unshare -n sleep 300 &
far=$!
echo "$far" >"$pidfile"
sleep 0.2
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
mkdir -p "$work/swanctl/x509" "$work/swanctl/private" "$work/swanctl/x509ca"
cp "$work/epdg.pem" "$work/swanctl/x509/"
cp "$work/epdg.key" "$work/swanctl/private/"
cat >"$work/swanctl/swanctl.conf" <<EOF
connections {
  epdg {
    version = 2
    mobike = yes
    pools = v4, v6
    local {
      auth = pubkey
      certs = epdg.pem
      id = epdg.example
    }
    remote {
      auth = eap-mschapv2
      eap_id = %any
    }
    children {
      ims {
        local_ts = 0.0.0.0/0, ::/0
        esp_proposals = aes128gcm16, aes128-sha256, aes256-sha256
      }
    }
    proposals = aes128-sha256-modp2048, aes256-sha256-modp2048, default
  }
}
pools {
  v4 {
    addrs = 10.99.0.0/24
    dns = 10.99.1.53, 10.99.1.54
    20 = 10.99.1.60
  }
  v6 {
    addrs = fd99::/112
    21 = fd99:1::60
  }
}
secrets {
  eap-ue {
    id = ue@example
    secret = lab-secret
  }
  private-epdg {
    file = epdg.key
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
  for i in \$(seq 100); do
    swanctl --load-all --noprompt --uri 'unix://$work/epdg.vici' --file '$work/swanctl/swanctl.conf' \
      >'$work/swanctl.out' 2>&1 && exit 0
    sleep 0.05
  done
  exit 1"
