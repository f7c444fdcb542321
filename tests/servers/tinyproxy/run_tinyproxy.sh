#!/bin/sh
# run_tinyproxy.sh <prefix> <port> <user> <password>
# Writes a private configuration into <prefix> and runs tinyproxy in the foreground (as
# this process) on 127.0.0.1:<port>, with basic authentication for <user>.
set -eu
prefix=$1 port=$2 user=$3 password=$4
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$prefix"
umask 077
sed -e "s|@PREFIX@|$prefix|g" -e "s|@PORT@|$port|g" -e "s|@USER@|$user|g" \
    -e "s|@PASSWORD@|$password|g" "$here/tinyproxy.conf.in" > "$prefix/tinyproxy.conf"
exec tinyproxy -d -c "$prefix/tinyproxy.conf"
