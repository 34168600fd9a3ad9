#!/usr/bin/env bash
# Makes a throw-away certification authority and a server certificate for 127.0.0.1 and
# localhost, for HTTPS test peers. Usage: make_test_ca.sh OUTDIR
# Writes OUTDIR/ca.pem, ca.key, server.pem (leaf then CA), server.key. Nothing here is ever trusted
# outside the test that made it.
set -euo pipefail
out=${1:?usage: make_test_ca.sh OUTDIR}
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Lunvar Test CA" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.leaf.pem 2>/dev/null
cat server.leaf.pem ca.pem > server.pem
rm -f server.csr server.ext ca.srl server.leaf.pem
