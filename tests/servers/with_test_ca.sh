#!/bin/sh
# with_test_ca.sh <ca folder> <command> [args...]
# Runs the command in a private mount namespace where the test CA's certificate stands in
# for the system CA bundle (libcurl's bundle path is fixed at build time). Needs root.
# The command finds the CA folder in UC_TEST_CA_DIR.
set -eu
ca_dir=$(cd "$1" && pwd)
shift
bundle=${UC_CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}
export UC_TEST_CA_DIR="$ca_dir"
exec unshare --mount --propagation private -- /bin/sh -c '
  mount --bind "$UC_TEST_CA_DIR/ca.pem" "$0" || exit 125
  exec "$@"' "$bundle" "$@"
