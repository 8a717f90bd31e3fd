#!/bin/sh
# Makes the keys of a test build in DIR (once): a test certificate authority
# and a server certificate for localhost and 127.0.0.1 signed by it, and a
# minisign key pair for update packages. Nothing here is ever committed.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
if [ ! -s ca.pem ] || [ ! -s server.pem ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Zelqa Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile server.ext -out server.pem >/dev/null 2>&1
  rm -f server.csr server.ext
fi
if [ ! -s minisign.pub ] || [ ! -s minisign.key ]; then
  rm -f minisign.pub minisign.key
  minisign -G -W -p minisign.pub -s minisign.key >/dev/null
fi
