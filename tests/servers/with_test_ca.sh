#!/bin/sh
# with_test_ca.sh [--own-network] <ca folder> <command> [args...]
# Runs the command in a private mount namespace where the test CA's certificate stands in
# for the system CA bundle (libcurl's bundle path is fixed at build time). Needs root.
# The command finds the CA folder in UC_TEST_CA_DIR.
# --own-network: also a private network namespace with only its loopback up, so that
# every port the command binds or reaches, port 80 too, is its own whatever else runs.
set -eu
net=
if [ "${1:-}" = "--own-network" ]; then
  net=--net
  shift
fi
ca_dir=$(cd "$1" && pwd)
shift
bundle=${UC_CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}
export UC_TEST_CA_DIR="$ca_dir"
PATH=$PATH:/usr/sbin:/sbin
exec unshare --mount $net --propagation private -- /bin/sh -c '
  mount --bind "$UC_TEST_CA_DIR/ca.pem" "$0" || exit 125
  if [ -n "$1" ]; then ip link set lo up || exit 125; fi
  shift
  exec "$@"' "$bundle" "$net" "$@"
