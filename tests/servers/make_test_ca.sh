#!/bin/sh
# Makes a throwaway test CA and a server certificate for 127.0.0.1 and localhost, signed
# by it, in the given folder: ca.pem, ca.key, server.pem, server.key; and other.pem,
# other.key, a certificate of the same CA for the name "other.invalid" only.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=Update client test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 2 -extfile server.ext 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout other.key -out other.csr -subj "/CN=other.invalid" 2>/dev/null
cat > other.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:other.invalid
EXT
openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out other.pem -days 2 -extfile other.ext 2>/dev/null
rm -f server.csr server.ext other.csr other.ext ca.srl
chmod 0644 ca.pem server.pem other.pem
