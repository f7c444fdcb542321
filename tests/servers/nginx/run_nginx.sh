#!/bin/sh
# run_nginx.sh <root> <prefix> <port> <control port> <token> [<cert> <key>]
# Writes a private configuration into <prefix> and runs nginx in the foreground (as
# this process), serving <root> on 127.0.0.1:<port>, over TLS when a certificate is given.
set -eu
root=$1 prefix=$2 port=$3 control=$4 token=$5
cert=${6:-} key=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$prefix/logs" "$prefix/tmp" "$prefix/conf"
if [ -n "$cert" ]; then
  ssl=" ssl" scheme=https tls_cert="ssl_certificate $cert;" tls_key="ssl_certificate_key $key;"
else
  ssl="" scheme=http tls_cert="" tls_key=""
fi
sed -e "s|@ROOT@|$root|g" -e "s|@PREFIX@|$prefix|g" -e "s|@PORT@|$port|g" \
    -e "s|@CONTROL_PORT@|$control|g" -e "s|@TOKEN@|$token|g" -e "s|@SSL@|$ssl|g" \
    -e "s|@SCHEME@|$scheme|g" -e "s|@TLS_CERT@|$tls_cert|g" -e "s|@TLS_KEY@|$tls_key|g" \
    "$here/nginx.conf.in" > "$prefix/conf/nginx.conf"
exec nginx -p "$prefix" -c "$prefix/conf/nginx.conf" -e "$prefix/logs/error.log"
