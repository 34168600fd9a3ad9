#!/usr/bin/env bash
# Makes the demo's certification authority, the file server's certificate for 127.0.0.1 and
# localhost, and a minisign key without a password, once, into STATE. An existing set is kept.
# These are demo keys: nothing signed or certified with them is ever a release.
# Usage: make_demo_keys.sh STATE [DAYS]
set -euo pipefail
state=${1:?usage: make_demo_keys.sh STATE [DAYS]}
days=${2:-825}
mkdir -p "$state/tls" "$state/minisign"
chmod 700 "$state/tls" "$state/minisign"
cd "$state/tls"
if [ ! -s ca.pem ] || [ ! -s server.pem ] || ! openssl x509 -checkend 86400 -noout -in server.pem >/dev/null; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" \
    -subj "/CN=Lunvar Demo CA" -keyout ca.key -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
    -extfile server.ext -out server.pem 2>/dev/null
  cat server.pem ca.pem > server-chain.pem
  rm -f server.csr server.ext ca.srl
  chmod 644 ca.pem server.pem server-chain.pem
  chmod 600 ca.key server.key
fi
cd "$state/minisign"
if [ ! -s demo.key ] || [ ! -s demo.pub ]; then
  rm -f demo.key demo.pub
  minisign -G -W -p demo.pub -s demo.key >/dev/null
fi
