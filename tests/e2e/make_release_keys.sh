#!/usr/bin/env bash
# The release road's keys, made once into DIR as the README's release road makes them: a minisign
# key with a password (the password on stdin, as minisign reads it when it has no terminal) and its
# Base64 for LUNVAR_UPDATER_PUBKEY; the file server's certificate for HOST from the test CA in
# CA_DIR; and the roots the road's launcher trusts (the public ones plus that CA).
# Usage: make_release_keys.sh DIR CA_DIR HOST PASSWORD
set -euo pipefail
dir=${1:?} ca_dir=${2:?} host=${3:?} password=${4:?}
mkdir -p "$dir/tls"
chmod 700 "$dir"
if [[ ! -s $dir/minisign.key || ! -s $dir/minisign.pub ]]; then
  rm -f "$dir/minisign.key" "$dir/minisign.pub"
  printf '%s\n%s\n' "$password" "$password" | minisign -G -p "$dir/minisign.pub" -s "$dir/minisign.key" >/dev/null
fi
base64 -w0 "$dir/minisign.pub" > "$dir/minisign.pub.b64"
cd "$dir/tls"
if [[ ! -s server.pem ]] || ! openssl x509 -checkend 86400 -noout -in server.pem >/dev/null ||
   ! openssl verify -CAfile "$ca_dir/ca.pem" server.pem >/dev/null 2>&1; then
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$host" \
    -keyout server.key -out server.csr 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:$host" > server.ext
  openssl x509 -req -in server.csr -CA "$ca_dir/ca.pem" -CAkey "$ca_dir/ca.key" -CAcreateserial \
    -CAserial server.srl -days 3650 -extfile server.ext -out server.pem 2>/dev/null
  cat server.pem "$ca_dir/ca.pem" > server-chain.pem
  rm -f server.csr server.ext server.srl
  chmod 600 server.key
fi
cat /etc/ssl/certs/ca-certificates.crt "$ca_dir/ca.pem" > "$dir/roots.pem"
